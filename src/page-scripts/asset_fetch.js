// fetch() for the page's own origin. The web engine serves the shell's own scheme to documents,
// module scripts and XMLHttpRequest, but its fetch() refuses the scheme; own-origin GET and HEAD
// requests therefore go through XMLHttpRequest and come back as ordinary Responses.
(function () {
  'use strict';
  var pageFetch = window.fetch;
  if (typeof pageFetch !== 'function' || location.protocol === 'http:' || location.protocol === 'https:') return;

  function parseHeaders(text) {
    var headers = new Headers();
    text.trim().split(/[\r\n]+/).forEach(function (line) {
      var colon = line.indexOf(':');
      if (colon > 0) headers.append(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
    });
    return headers;
  }

  window.fetch = function (input, init) {
    var request;
    try {
      request = new Request(input, init);
    } catch (error) {
      return pageFetch.apply(this, arguments);
    }
    var url = new URL(request.url, location.href);
    if (url.origin !== location.origin || (request.method !== 'GET' && request.method !== 'HEAD')) {
      return pageFetch.apply(this, arguments);
    }
    return new Promise(function (resolve, reject) {
      var signal = request.signal;
      if (signal && signal.aborted) {
        reject(new DOMException('The operation was aborted.', 'AbortError'));
        return;
      }
      var xhr = new XMLHttpRequest();
      xhr.open(request.method, url.href, true);
      xhr.responseType = 'arraybuffer';
      request.headers.forEach(function (value, name) { xhr.setRequestHeader(name, value); });
      function onAbort() { xhr.abort(); }
      if (signal) signal.addEventListener('abort', onAbort, { once: true });
      xhr.onload = function () {
        if (signal) signal.removeEventListener('abort', onAbort);
        var body = request.method === 'HEAD' || xhr.status === 204 ? null : xhr.response;
        var response = new Response(body, { status: xhr.status, statusText: xhr.statusText, headers: parseHeaders(xhr.getAllResponseHeaders()) });
        Object.defineProperty(response, 'url', { value: xhr.responseURL || url.href });
        resolve(response);
      };
      xhr.onerror = function () { reject(new TypeError('Failed to fetch')); };
      xhr.onabort = function () { reject(new DOMException('The operation was aborted.', 'AbortError')); };
      xhr.send();
    });
  };
})();
