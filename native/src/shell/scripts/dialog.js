(function () {
  'use strict';
  var ipc = window.__VANTORY_IPC__;
  if (!ipc) return;
  // alert shows the shell's message box and returns at once.
  window.alert = function (message) {
    // alert has no answer to carry a failure.
    ipc.invoke('plugin:dialog|message', { message: String(message) }).catch(function () {});
  };
  // confirm answers asynchronously: true when the user chose OK.
  window.confirm = function (message) {
    return ipc
      .invoke('plugin:dialog|message', { message: String(message), buttons: 'OkCancel' })
      .then(function (button) {
        return button === 'Ok';
      });
  };
})();
