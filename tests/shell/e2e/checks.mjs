// The e2e files' small test runner: named checks that go on after a failure, and a closing line.
let passed = 0;
let failed = 0;

export async function check(name, body) {
  try {
    await body();
    passed++;
    console.log(`ok   ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${name}\n     ${String(error.stack || error).split('\n').join('\n     ')}`);
  }
}

export function assertEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

export function assert(condition, what) {
  if (!condition) throw new Error(what);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls until `probe` returns a truthy value, which it returns.
export async function until(probe, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Whether a check has failed so far. */
export const anyFailed = () => failed > 0;

// Prints "N passed, N failed" and ends the process with its verdict.
export function finish() {
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

/**
 * Runs a journey's steps, then `end` (which stops what the journey started) whatever happened, and
 * finishes. A failure outside the named checks, in the set-up between them, counts as a failed
 * check of its own; so does one in `end`.
 */
export async function journey(steps, end) {
  try {
    await steps();
  } catch (error) {
    await check('the journey runs', () => Promise.reject(error));
  }
  try {
    await end();
  } catch (error) {
    await check('the journey stops what it started', () => Promise.reject(error));
  }
  finish();
}
