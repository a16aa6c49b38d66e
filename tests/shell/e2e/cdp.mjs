// A minimal DevTools protocol client for the shell's web view (QTWEBENGINE_REMOTE_DEBUGGING), or any
// Chromium page (`match` picks the page by its address): evaluates expressions in the main page or
// in one of its frames, and sends raw protocol commands. Uses Node's built-in WebSocket.

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function connectToPage(port, { timeoutMs = 15000, match = (url) => url.startsWith('velmor://') } = {}) {
  const deadline = Date.now() + timeoutMs;
  let target;
  while (!target) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      target = list.find((entry) => entry.type === 'page' && match(entry.url));
    } catch {
      // not listening yet
    }
    if (!target) {
      if (Date.now() > deadline) throw new Error('no page to debug');
      await sleep(100);
    }
  }
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error('devtools connection failed'));
  });
  let nextId = 1;
  const pending = new Map();
  const contexts = [];  // the page's script contexts, once Runtime is enabled
  socket.onmessage = (message) => {
    const reply = JSON.parse(message.data);
    if (reply.method === 'Runtime.executionContextCreated') contexts.push(reply.params.context);
    const waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (reply.error) waiter.reject(new Error(reply.error.message));
    else waiter.resolve(reply.result);
  };
  const send = (method, params = {}) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id, method, params }));
    });
  const evaluate = async (expression, contextId) => {
    const result = await send('Runtime.evaluate', { expression, contextId, awaitPromise: true, returnByValue: true, userGesture: true });
    if (result.exceptionDetails) throw new Error(`page threw: ${JSON.stringify(result.exceptionDetails)}`);
    return result.result.value;
  };
  return {
    /** Any DevTools protocol method on the page. */
    send,
    evaluate: (expression) => evaluate(expression),
    // Evaluates in the first child frame of the page (its own script context, whatever its origin).
    async evaluateInChildFrame(expression, { timeoutMs = 15000 } = {}) {
      const deadline = Date.now() + timeoutMs;
      await send('Runtime.enable');
      for (;;) {
        const { frameTree } = await send('Page.getFrameTree');
        const child = frameTree.childFrames?.[0]?.frame;
        const context = child && contexts.find((c) => c.auxData?.frameId === child.id && c.auxData?.isDefault);
        if (context) return evaluate(expression, context.id);
        if (Date.now() > deadline) throw new Error('no child frame with a script context');
        await sleep(100);
      }
    },
    close() {
      socket.close();
    },
  };
}
