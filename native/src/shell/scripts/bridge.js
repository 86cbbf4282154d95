(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.vantory;
  if (!handler || window.__VANTORY_IPC__) return;
  var key = '__INVOKE_KEY__';
  var listeners = new Map();

  function fromBase64(text) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text).buffer;
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  function toBase64(value) {
    var bytes =
      value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
    var parts = [];
    for (var start = 0; start < bytes.length; start += 24576) {
      parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(start, start + 24576))));
    }
    return parts.join('');
  }

  // Top-level byte arguments go beside the JSON ones, as base64 texts.
  function splitBytes(args) {
    var plain = {};
    var bytes = null;
    Object.keys(args).forEach(function (name) {
      var value = args[name];
      if (isBytes(value)) {
        bytes = bytes || {};
        bytes[name] = toBase64(value);
      } else {
        plain[name] = value;
      }
    });
    return { args: plain, bytes: bytes };
  }

  function invoke(cmd, args, options) {
    var given = args === undefined || args === null ? {} : args;
    var split = typeof given === 'object' && !Array.isArray(given) ? splitBytes(given) : { args: given };
    var message = {
      key: key,
      cmd: String(cmd),
      args: split.args,
      binary: !!(options && options.binary),
    };
    // A call goes as its JSON text, answered by a text: a tag letter, then the JSON reply (j),
    // the bytes as base64 (b) or the error (e). Byte arguments go as an object beside the rest.
    if (split.bytes) message.bytes = split.bytes;
    return handler.postMessage(split.bytes ? message : JSON.stringify(message)).then(function (reply) {
      if (typeof reply === 'string') {
        var tag = reply.charAt(0);
        if (tag === 'e') throw reply.slice(1);
        if (tag === 'b') return fromBase64(reply.slice(1));
        return JSON.parse(reply.slice(1));
      }
      if (reply && typeof reply.b64 === 'string') return fromBase64(reply.b64);
      if (reply && Object.prototype.hasOwnProperty.call(reply, 'err')) throw reply.err;
      if (reply && typeof reply.json === 'string') return JSON.parse(reply.json);
      return reply && Object.prototype.hasOwnProperty.call(reply, 'ok') ? reply.ok : null;
    });
  }

  function listen(event, fn) {
    var set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    var entry = { fn: fn };
    set.add(entry);
    return function () {
      set.delete(entry);
    };
  }

  function deliver(message) {
    var set = listeners.get(message.event);
    if (!set) return;
    Array.from(set).forEach(function (entry) {
      try {
        entry.fn({ event: message.event, payload: message.payload });
      } catch (e) {
        console.error('[Bridge] event listener failed:', e);
      }
    });
  }

  Object.defineProperty(window, '__VANTORY_IPC__', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      emit: function (event, payload) {
        return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
      },
      emitTo: function (target, event, payload) {
        return invoke('plugin:event|emit_to', {
          target: target,
          event: event,
          payload: payload === undefined ? null : payload,
        });
      },
      windowLabel: '__WINDOW_LABEL__',
      // The service address given to this run (development and tests), or "".
      serviceUrl: '__SERVICE_URL__',
      platform: 'linux',
      __deliver: deliver,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
