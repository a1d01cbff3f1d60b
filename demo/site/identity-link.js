// The stand-in identity page is the demo server under its other name (localhost <-> 127.0.0.1):
// another origin, so the desktop client opens it in the default browser, as it would a real
// identity provider.
(function () {
  var link = document.getElementById('browser-sign-in');
  if (!link) return;
  var other = location.hostname === '127.0.0.1' ? 'localhost' : '127.0.0.1';
  link.href = location.protocol + '//' + other + (location.port ? ':' + location.port : '') +
    '/identity';
})();
