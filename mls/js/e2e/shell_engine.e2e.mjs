// The MLS module as the page loads it, inside the desktop shell's own web engine (Qt WebEngine,
// Chromium 102): the built program serves the embedded web build under its content security policy,
// the page imports the loader chunk of that build, loadMls fetches the module and loads libsodium
// once, and two devices form a group and exchange a message, all without eval, which the page's
// policy refuses.
//
//   node --experimental-websocket shell_engine.e2e.mjs <path of velmor-desktop-local> [devtools port]
import { connectToPage } from '../../../tests/shell/e2e/cdp.mjs';
import { makeProfile, startShell } from '../../../tests/shell/e2e/shell_process.mjs';

const [executable, port = '9362'] = process.argv.slice(2);
const profile = makeProfile();
const shell = startShell(executable, profile, { debugPort: Number(port) });
let failed = false;
try {
  const page = await connectToPage(Number(port), { timeoutMs: 30000 });
  await page.evaluate(`new Promise((resolve) => document.readyState === 'complete'
    ? resolve(true) : addEventListener('load', () => resolve(true)))`);
  const result = await page.evaluate(`(async () => {
    const violations = [];
    addEventListener('securitypolicyviolation', (event) => violations.push(event.effectiveDirective));
    const utf8 = (text) => new TextEncoder().encode(text);
    const { loadMls } = await import('/assets/velmor-mls-loader.js');
    // DevTools lets its own evaluation through the policy, not what runs after an await: there, as
    // in the loader, eval is refused while WebAssembly may compile.
    let evalRefused = false;
    try { new Function('return 1')(); } catch { evalRefused = true; }
    const mls = await loadMls();
    const group = new Uint8Array(16).fill(5);
    const alice = new mls.WebDevice(utf8('alice/1'), undefined, [], []);
    const bob = new mls.WebDevice(utf8('bob/1'), undefined, [], []);
    alice.createGroup(group);
    const add = alice.commit(group, bob.keyPackages(1), []);
    alice.mergePending(group);
    bob.join(add.welcome, group);
    const opened = bob.process(group, alice.encrypt(group, utf8('hello from Chromium 102')));
    const again = await loadMls();
    return {
      engine: (navigator.userAgent.match(/Chrome\\/(\\d+)/) || [])[1],
      evalRefused,
      kind: opened.kind,
      sender: new TextDecoder().decode(opened.sender),
      text: new TextDecoder().decode(opened.data),
      sameNamespace: again === mls,
      violations: violations.filter((d) => d !== 'script-src' || !evalRefused),
    };
  })()`);
  const expected = {
    engine: '102',
    evalRefused: true,
    kind: 'application',
    sender: 'alice/1',
    text: 'hello from Chromium 102',
    sameNamespace: true,
    violations: [],
  };
  if (JSON.stringify(result) !== JSON.stringify(expected)) {
    failed = true;
    console.log(`FAIL the module in the shell's engine\n     expected ${JSON.stringify(expected)}\n     got      ${JSON.stringify(result)}`);
  } else {
    console.log(`ok   the module loads and runs in the shell's engine (Chrome/${result.engine}) under the page's policy`);
  }
  page.close();
} catch (error) {
  failed = true;
  console.log(`FAIL the module in the shell's engine\n     ${String(error.stack || error)}\n${shell.stderr()}`);
} finally {
  shell.child.kill('SIGTERM');
  await Promise.race([shell.exited, new Promise((resolve) => setTimeout(resolve, 5000))]);
  if (shell.child.exitCode === null) shell.child.kill('SIGKILL');
}
process.exitCode = failed ? 1 : 0;
