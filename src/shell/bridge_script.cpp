// The page side of the command bridge, injected into the top frame before
// any page script runs.
#include "shell/shell_internal.hpp"

namespace lumora::gtkshell {

const char* bridge_script() {
  return R"JS((function () {
  'use strict';
  if (window.__LUMORA_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.lumora_ipc) return;
  var ipc = handlers.lumora_ipc;
  var logHandler = handlers.lumora_log;
  var channels = new Map();
  // Channel ids start at a random base so a reloaded page never receives
  // messages meant for a channel of the page before it.
  var nextChannel = (Math.floor(Math.random() * 0x1fffff) + 1) * 0x100000;

  function invokeRaw(cmd, argsJson) {
    return ipc.postMessage(JSON.stringify(String(cmd)) + (argsJson || '{}')).then(function (answer) {
      if (typeof answer !== 'string' || answer.length === 0) throw 'invalid answer from the host';
      if (answer.charCodeAt(0) === 49) return answer.slice(1);
      throw answer.slice(1);
    });
  }
  function invoke(cmd, argsJson) {
    return invokeRaw(cmd, argsJson).then(function (text) {
      return text.length === 0 ? undefined : JSON.parse(text);
    });
  }
  function registerChannel(fn) {
    var id = nextChannel++;
    channels.set(id, fn);
    return id;
  }
  function unregisterChannel(id) { channels.delete(id); }
  function deliver(id, payload) {
    var fn = channels.get(id);
    if (fn) {
      try { fn(payload); } catch (e) { queueMicrotask(function () { throw e; }); }
    }
  }

  function describe(v) {
    if (typeof v === 'string') return v;
    if (v instanceof Error) return v.stack ? v.name + ': ' + v.message + '\n' + v.stack : String(v);
    try {
      var s = JSON.stringify(v);
      return s === undefined ? String(v) : s;
    } catch (e) {
      return String(v);
    }
  }
  function post(level, text) {
    if (!logHandler) return;
    if (text.length > 8000) text = text.slice(0, 8000) + '…';
    try { logHandler.postMessage(level + '\u0001' + text).catch(function () {}); } catch (e) {}
  }
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      try { post(level, Array.prototype.map.call(arguments, describe).join(' ')); } catch (e) {}
      return original.apply(console, arguments);
    };
  });
  window.addEventListener('error', function (e) {
    var where = e.filename ? ' (' + e.filename + ':' + e.lineno + ':' + e.colno + ')' : '';
    post('error', 'uncaught ' + (e.error ? describe(e.error) : e.message) + where);
  });
  window.addEventListener('unhandledrejection', function (e) {
    post('error', 'unhandled rejection: ' + describe(e.reason));
  });

  Object.defineProperty(window, '__LUMORA_IPC__', {
    value: Object.freeze({
      invoke: invoke,
      invokeRaw: invokeRaw,
      registerChannel: registerChannel,
      unregisterChannel: unregisterChannel,
      deliver: deliver,
      windowLabel: 'main'
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();)JS";
}

const char* first_frame_script() {
  // Time of the first frame presented with visible content, for start-up
  // benchmarks: two animation frames after the body first has text.
  return R"JS((function () {
  function check() {
    if (document.body && document.body.innerText.trim().length > 0) {
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          window.__lumoraFirstFrameAt = performance.timeOrigin + performance.now();
        });
      });
    } else {
      requestAnimationFrame(check);
    }
  }
  requestAnimationFrame(check);
})();)JS";
}

}  // namespace lumora::gtkshell
