// The page side of the command bridge: window.__VELMOR_BRIDGE__.invoke(command, args) -> Promise, and
// listen(event, handler) for the shell's events.
// Runs before any script of the page. The per-process key stays inside this closure, so only these
// injected scripts can speak to the shell's side.
(function () {
  'use strict';
  if (window.__VELMOR_BRIDGE__ || typeof qt === 'undefined' || !qt.webChannelTransport) return;
  var key = '__VELMOR_BRIDGE_KEY__';
  var transport = qt.webChannelTransport;
  var shellObject = new Promise(function (resolve) {
    new QWebChannel(transport, function (channel) { resolve(channel.objects.velmorBridge); });
  });
  function invoke(command, args) {
    var payload;
    try {
      payload = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return shellObject.then(function (bridge) {
      return new Promise(function (resolve, reject) {
        bridge.invoke(key, String(command), payload, function (reply) {
          if (reply && reply.ok) resolve(reply.value === undefined ? null : reply.value);
          else reject(reply && reply.error ? reply.error : 'bridge error');
        });
      });
    });
  }
  // Events from the shell (a click on a notification, for one): listen(name, handler).
  var listeners = {};
  shellObject.then(function (bridge) {
    bridge.page_event.connect(function (name, payload) {
      (listeners[name] || []).slice().forEach(function (handler) {
        try {
          handler(payload);
        } catch (error) {
          setTimeout(function () { throw error; });
        }
      });
    });
  });
  function listen(name, handler) {
    (listeners[name] = listeners[name] || []).push(handler);
  }
  Object.defineProperty(window, '__VELMOR_BRIDGE__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
