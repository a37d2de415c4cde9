// The page side of the command bridge, injected into the top frame before
// any page script runs.
//
// The host's message handlers are registered in a script world of their own
// (kBridgeWorld) whose only script is the relay below, injected into the top
// frame alone: frames of other origins, sandboxed ones included, have no way
// to reach them. The page's bridge and the relay meet through DOM events on
// the top frame's document, which no frame of another origin can touch.
#include "shell/shell_internal.hpp"

namespace lumora::gtkshell {

// Carries calls between the page's events and the host handler. A call event holds the id, a space
// and the message. For the detail 7 "ping"{} the relay posts "ping"{} to the host, and an answer
// of 1null goes back to the page as 7 1null. A rejected post is turned into an answer starting
// with 0, so the page's promise still settles.
const char* bridge_relay_script() {
  // preventDefault is the acknowledgement: it makes dispatchEvent return false, which the page's
  // toRelay reads as taken. The relay cancels only events it will act on, so where it stopped at
  // its first checks the page learns at once that nobody is listening.
  return R"JS((function () {
  'use strict';
  if (window !== window.top || location.origin !== 'lumora://localhost') return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.lumora_ipc) return;
  var ipc = handlers.lumora_ipc;
  var logHandler = handlers.lumora_log;
  document.addEventListener('lumora-bridge-call', function (e) {
    var d = e.detail;
    if (typeof d !== 'string') return;
    var sp = d.indexOf(' ');
    if (sp <= 0) return;
    e.preventDefault();
    var id = d.slice(0, sp);
    function answer(text) {
      document.dispatchEvent(new CustomEvent('lumora-bridge-answer', { detail: id + ' ' + text }));
    }
    ipc.postMessage(d.slice(sp + 1)).then(function (a) {
      answer(typeof a === 'string' ? a : '');
    }, function (err) {
      answer('0' + String(err && err.message ? err.message : err));
    });
  });
  document.addEventListener('lumora-bridge-log', function (e) {
    if (typeof e.detail !== 'string' || !logHandler) return;
    e.preventDefault();
    try { logHandler.postMessage(e.detail).catch(function () {}); } catch (err) {}
  });
})();)JS";
}

// Defines the frozen window.__LUMORA_IPC__ object and mirrors console output and uncaught errors
// to the host log. Each call stores its settle function in pending before the event is dispatched,
// and the answer event finds it by id and removes it, so a second answer for that id is ignored.
// invokeRaw strips the status character, 1 to resolve and anything else to reject. invoke also
// parses the JSON, with empty text becoming undefined.
const char* bridge_script() {
  // The command is sent as a JSON string directly followed by the arguments, as in "ping"{"a":1};
  // the closing quote marks where the arguments begin. The random channel base is a multiple of
  // 0x100000, which leaves 1048576 ids before the next possible base, and the largest stays below
  // 2^41, exact in a JavaScript number. deliver rethrows a callback's error in a microtask, so it
  // reaches the error listener without interrupting the caller.
  return R"JS((function () {
  'use strict';
  if (window.__LUMORA_IPC__) return;
  var channels = new Map();
  // Channel ids start at a random base so a reloaded page never receives
  // messages meant for a channel of the page before it.
  var nextChannel = (Math.floor(Math.random() * 0x1fffff) + 1) * 0x100000;
  var pending = new Map();
  var nextCall = 1;

  document.addEventListener('lumora-bridge-answer', function (e) {
    var d = e.detail;
    if (typeof d !== 'string') return;
    var sp = d.indexOf(' ');
    var id = Number(d.slice(0, sp));
    var settle = pending.get(id);
    if (!settle) return;
    pending.delete(id);
    settle(d.slice(sp + 1));
  });
  // True when the relay took the message (it cancels the event).
  function toRelay(kind, text) {
    return !document.dispatchEvent(new CustomEvent(kind, { detail: text, cancelable: true }));
  }

  // Settles without a throw statement: the automation driver reports any
  // thrown exception, even a caught one, as a failure of its script.
  function invokeRaw(cmd, argsJson) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, function (answer) {
        if (answer.length === 0) reject('invalid answer from the host');
        else if (answer.charCodeAt(0) === 49) resolve(answer.slice(1));
        else reject(answer.slice(1));
      });
      if (!toRelay('lumora-bridge-call', id + ' ' + JSON.stringify(String(cmd)) + (argsJson || '{}'))) {
        pending.delete(id);
        reject('the host cannot be reached from this page');
      }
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
    if (text.length > 8000) text = text.slice(0, 8000) + '…';
    try { toRelay('lumora-bridge-log', level + '\u0001' + text); } catch (e) {}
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

// Polls once per animation frame until the body has non-blank text. An animation callback runs
// before its frame is painted, so the second nested one is needed to land after a frame that
// contained the text. The stored value is in milliseconds since the Unix epoch, timeOrigin plus
// now, and can be compared with times taken outside the page. The property stays undefined until
// then.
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
