(function () {
  'use strict';
  var ipc = window.__VANTORY_IPC__;
  if (!ipc) return;
  // Not asked at load: anything but an earlier "granted" reads "denied" until requestPermission.
  var permission = 'denied';
  function Notification(title, options) {
    options = options || {};
    ipc
      .invoke('plugin:notification|notify', {
        title: String(title),
        body: options.body === undefined ? undefined : String(options.body),
      })
      .catch(function () {}); // the page's Notification has no failure to report
  }
  Notification.requestPermission = function () {
    return ipc.invoke('plugin:notification|request_permission').then(
      function (answer) {
        permission = answer;
        return answer;
      },
      function () {
        return permission;
      }
    );
  };
  Object.defineProperty(Notification, 'permission', {
    get: function () {
      return permission;
    },
  });
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });
})();
