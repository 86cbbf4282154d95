(function () {
  'use strict';
  var ipc = window.__VANTORY_IPC__;
  if (!ipc) return;
  var allowed = ['http://', 'https://', 'mailto:', 'tel:'];
  function onClick(event) {
    var target = event.target;
    var link = target && target.closest ? target.closest('a') : null;
    if (!link) return;
    var href = link.getAttribute('href');
    if (!href || link.target !== '_blank') return;
    var url = link.href;
    for (var i = 0; i < allowed.length; i++) {
      if (url.indexOf(allowed[i]) === 0) {
        event.preventDefault();
        // The native opener logs its own failures; a click has nobody to tell.
        ipc.invoke('plugin:opener|open_url', { url: url }).catch(function () {});
        return;
      }
    }
  }
  function attach() {
    document.body.addEventListener('click', onClick);
  }
  if (document.readyState === 'interactive' || document.readyState === 'complete') {
    attach();
  } else {
    document.addEventListener('DOMContentLoaded', attach);
  }
})();
