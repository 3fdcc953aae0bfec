// Reports every answer to a friendship request (follow, unfollow, block, unblock) of the page on
// the console as one line: "<prefix> <status> <absolute address>". Runs before the page's scripts.
(function () {
  'use strict';
  var prefix = 'vistrel-friendship-answer';
  var log = console.log.bind(console);
  function report(status, address) {
    try {
      var absolute = new URL(String(address), document.baseURI).href;
      if (absolute.indexOf('/web/friendships/') < 0) return;
      log(prefix + ' ' + status + ' ' + absolute);
    } catch (e) {}
  }
  if (typeof window.fetch === 'function') {
    var originalFetch = window.fetch;
    window.fetch = function (input, init) {
      var requested = input && typeof input === 'object' && 'url' in input ? input.url : input;
      var answer = originalFetch.apply(this, arguments);
      answer.then(function (response) { report(response.status, response.url || requested); }, function () {});
      return answer;
    };
  }
  var originalOpen = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, address) {
    var request = this;
    request.addEventListener('loadend', function () {
      if (request.status) report(request.status, request.responseURL || address);
    });
    return originalOpen.apply(this, arguments);
  };
})();
