// The notification facility: the page's Notification object raises system notifications through the
// shell. Permission reads "granted" from the start.
(function () {
  'use strict';
  var bridge = window.__VELMOR_BRIDGE__;
  if (!bridge) return;
  var permission = 'granted';

  function mapPermission(state) {
    return state === 'prompt' || state === 'prompt-with-rationale' ? 'default' : state;
  }

  function SystemNotification(title, options) {
    var opts = Object.assign({}, options || {});
    if (typeof title === 'string') opts.title = title;
    else if (title !== undefined) opts.title = String(title);
    this.title = opts.title;
    this.body = opts.body || '';
    this.tag = opts.tag || '';
    this.icon = opts.icon || '';
    this.data = opts.data === undefined ? null : opts.data;
    this.onclick = null;
    this.onclose = null;
    this.onerror = null;
    this.onshow = null;
    bridge.invoke('plugin:notification|notify', {
      options: { title: opts.title, body: this.body, icon: this.icon, tag: this.tag, silent: !!opts.silent },
    }).catch(function () {});
  }
  SystemNotification.prototype.close = function () {};
  SystemNotification.prototype.addEventListener = function () {};
  SystemNotification.prototype.removeEventListener = function () {};
  SystemNotification.requestPermission = function (callback) {
    var answer = bridge.invoke('plugin:notification|request_permission').then(function (state) {
      permission = mapPermission(state);
      return permission;
    });
    if (typeof callback === 'function') answer.then(callback);
    return answer;
  };
  Object.defineProperty(SystemNotification, 'permission', {
    enumerable: true,
    get: function () { return permission; },
  });
  Object.defineProperty(window, 'Notification', { value: SystemNotification, writable: true, configurable: true });
})();
