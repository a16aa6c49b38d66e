// The notification facility: the page's Notification object raises system notifications through the
// shell. Permission reads "granted" from the start. A click on a system notification shows the window
// and reaches the notification's click handlers, as in a browser.
(function () {
  'use strict';
  var bridge = window.__VELMOR_BRIDGE__;
  if (!bridge) return;
  var permission = 'granted';
  // The notifications a click may still reach, by id; the oldest are let go past a limit.
  var MAX_REMEMBERED = 100;
  var shown = new Map();
  var nextId = 1;

  function fire(notification, type) {
    var event = { type: type, target: notification, currentTarget: notification, defaultPrevented: false };
    event.preventDefault = function () { event.defaultPrevented = true; };
    var handler = notification['on' + type];
    if (typeof handler === 'function') handler.call(notification, event);
    (notification._listeners[type] || []).slice().forEach(function (listener) {
      listener.call(notification, event);
    });
  }

  bridge.listen('notification-click', function (id) {
    var notification = shown.get(id);
    if (!notification) return;
    shown.delete(id);
    fire(notification, 'click');
  });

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
    Object.defineProperty(this, '_listeners', { value: {} });
    var id = nextId++;
    Object.defineProperty(this, '_id', { value: id });
    shown.set(id, this);
    if (shown.size > MAX_REMEMBERED) shown.delete(shown.keys().next().value);
    bridge.invoke('plugin:notification|notify', {
      options: { id: id, title: opts.title, body: this.body, icon: this.icon, tag: this.tag, silent: !!opts.silent },
    }).catch(function () {});
  }
  SystemNotification.prototype.close = function () {
    shown.delete(this._id);
  };
  SystemNotification.prototype.addEventListener = function (type, listener) {
    if (typeof listener !== 'function') return;
    var list = (this._listeners[type] = this._listeners[type] || []);
    if (list.indexOf(listener) < 0) list.push(listener);
  };
  SystemNotification.prototype.removeEventListener = function (type, listener) {
    var list = this._listeners[type] || [];
    var at = list.indexOf(listener);
    if (at >= 0) list.splice(at, 1);
  };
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
