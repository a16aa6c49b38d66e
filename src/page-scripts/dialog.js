// The dialog facility: alert and confirm become the shell's message dialog.
(function () {
  'use strict';
  var bridge = window.__VELMOR_BRIDGE__;
  if (!bridge) return;
  window.alert = function (message) {
    bridge.invoke('plugin:dialog|message', { message: String(message), kind: 'info' });
  };
  window.confirm = function (message) {
    return bridge.invoke('plugin:dialog|message', { message: String(message), kind: 'info', buttons: 'OkCancel' });
  };
})();
