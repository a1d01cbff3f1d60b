// Shows whether the page runs inside the desktop client, as the real site does.
document.addEventListener('DOMContentLoaded', function () {
  var badge = document.getElementById('desktop');
  if (!badge) return;
  badge.textContent = window.tidewellDesktop
    ? 'Tidewell Desktop ' + window.tidewellDesktop.version
    : 'Browser';
});
