// Runs at the start of every document of the main window, before the page's own scripts: keeps the
// page awake in the tray, sends other sites to the system, takes away browser keys and menus that
// have no place in the program, mirrors theme, language and unread count to the shell, and reports
// the first paint.
(function () {
  'use strict';

  function send(command, args) {
    try {
      var bridge = window.__VELMOR_BRIDGE__;
      if (!bridge || typeof bridge.invoke !== 'function') return;
      var reply = bridge.invoke(command, args);
      if (reply && typeof reply.catch === 'function') reply.catch(function () {});
    } catch (error) {
      // Never disturb the page.
    }
  }

  // 1. Keep-alive: a Web Lock that is never released keeps a hidden page from being frozen.
  try {
    if (navigator.locks && typeof navigator.locks.request === 'function') {
      navigator.locks.request('velmor-desktop-keepalive', function () {
        return new Promise(function () {});
      }).catch(function () {});
    }
  } catch (error) {
    // Behave like a browser tab.
  }

  // 2. An address is external when it resolves to another origin with an http, https, mailto or tel scheme.
  var externalSchemes = ['http:', 'https:', 'mailto:', 'tel:'];
  function externalAddress(text) {
    try {
      var url = new URL(String(text), location.href);
      if (url.origin === location.origin) return null;
      if (externalSchemes.indexOf(url.protocol) < 0) return null;
      return url.href;
    } catch (error) {
      return null;
    }
  }

  // 3. Links to other sites: the navigation policy hands them to the system and stays on the page.
  document.addEventListener('click', function (event) {
    var target = event.target;
    if (!(target instanceof Element)) return;
    var link = target.closest('a[href]');
    if (!link) return;
    var address = externalAddress(link.getAttribute('href'));
    if (address === null) return;
    event.preventDefault();
    location.href = address;
  }, true);

  // 4. window.open: other sites go the same way; nothing else opens a window.
  var pageOpen = window.open;
  window.open = function (address) {
    if (address === null || address === undefined) return pageOpen.apply(window, arguments);
    var external = externalAddress(address);
    if (external === null) return pageOpen.apply(window, arguments);
    location.href = external;
    return null;
  };

  // 5. Browser keys: reload, print, save, source, downloads, history, find next.
  var blockedKeys = ['F5', 'F3', 'F7', 'BrowserRefresh'];
  var blockedLetters = ['r', 'p', 's', 'u', 'j', 'h', 'g'];
  window.addEventListener('keydown', function (event) {
    var key = event.key || '';
    if (blockedKeys.indexOf(key) >= 0 ||
        ((event.ctrlKey || event.metaKey) && !event.altKey && blockedLetters.indexOf(key.toLowerCase()) >= 0)) {
      event.preventDefault();
    }
  }, true);

  // 6. Context menu: only where it helps (fields, images, video, selected text).
  var keepMenu = 'input, textarea, [contenteditable="true"], img, video';
  window.addEventListener('contextmenu', function (event) {
    if (event.defaultPrevented) return;
    var target = event.target;
    if (target instanceof Element && target.closest(keepMenu)) return;
    var selection = window.getSelection ? String(window.getSelection() || '') : '';
    if (selection.trim() !== '') return;
    event.preventDefault();
  }, false);

  // 7. Theme sync. This script runs before the parser has created the document element; the
  // observer is attached the moment it exists, which is before any script of the page can run.
  var lastThemeKey = '';
  function syncTheme() {
    var root = document.documentElement;
    if (!root) return;
    var dark = root.getAttribute('data-theme') === 'dark';
    var chosen = root.getAttribute('data-theme-mode');
    var mode = chosen === 'light' || chosen === 'dark' ? chosen : 'system';
    var key = mode + ':' + dark;
    if (key === lastThemeKey) return;
    lastThemeKey = key;
    send('set_theme', { mode: mode, dark: dark });
  }
  // Language sync: Qt's own dialogs (the Open dialog) speak the page's language.
  var lastLanguage = null;
  function syncLanguage() {
    var root = document.documentElement;
    if (!root) return;
    var language = root.getAttribute('lang') || '';
    if (language === lastLanguage) return;
    lastLanguage = language;
    send('set_language', { lang: language });
  }
  function observeRoot(root) {
    new MutationObserver(syncTheme).observe(root, { attributes: true, attributeFilter: ['data-theme', 'data-theme-mode'] });
    new MutationObserver(syncLanguage).observe(root, { attributes: true, attributeFilter: ['lang'] });
  }
  if (document.documentElement) {
    observeRoot(document.documentElement);
  } else {
    var waitForRoot = new MutationObserver(function () {
      if (!document.documentElement) return;
      waitForRoot.disconnect();
      observeRoot(document.documentElement);
    });
    waitForRoot.observe(document, { childList: true });
  }

  // 8. Unread sync: the count is the run of digits in parentheses at the very start of the title.
  // The title element's own text: document.title would strip the white space that the rule counts.
  var lastCount = -1;
  function titleText() {
    var element = document.querySelector('title');
    return element ? element.textContent || '' : document.title || '';
  }
  function syncUnread() {
    var match = /^\((\d+)\)/.exec(titleText());
    var count = match ? Number(match[1]) : 0;
    if (count === lastCount) return;
    lastCount = count;
    send('set_unread', { count: count });
  }

  // 9. Ready: report theme, language and count, follow the title, and tell the shell after the
  // first paint.
  var started = false;
  function onParsed() {
    if (started) return;
    started = true;
    syncTheme();
    syncLanguage();
    syncUnread();
    var title = document.querySelector('title');
    if (title) new MutationObserver(syncUnread).observe(title, { childList: true, characterData: true, subtree: true });
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { send('app_ready'); });
    });
  }
  if (document.readyState !== 'loading') onParsed();
  else document.addEventListener('DOMContentLoaded', onParsed, { once: true });
})();
