/*
 * Builds the script injected into the page that defines window.kova: native calls, event
 * listeners, and window, dialog, app and opener helpers. invoke posts [name, payload] as JSON to
 * the message handler named by bridge_channel. Its answer's first character, 'o' or 'e' from
 * encode_answer, decides whether the promise resolves or rejects. Native code pushes event batches
 * through deliver_events_call into the hidden __deliver. The script stops early when window.kova
 * already exists or the channel is absent.
 */
#include "shell/bridge_script.h"

#include "engine/models_json.h"

namespace kova::shell {
namespace {

// Placeholders @LABEL@ and @SEP@ are JSON string literals filled in below.
constexpr std::string_view script_template = R"JS((function () {
  'use strict';
  if (window.kova) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.@CHANNEL@;
  if (!channel) return;

  function invoke(cmd, args) {
    let payload;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) payload = { bytes: true };
    else payload = { json: args === undefined ? {} : args };
    let message;
    try {
      message = JSON.stringify([String(cmd), payload]);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return channel.postMessage(message).then(function (answer) {
      const value = JSON.parse(answer.slice(1));
      if (answer[0] === 'o') return value;
      throw value;
    });
  }

  const listeners = new Map();
  let listenersVersion = 0;
  let nextListener = 1;
  function unlisten(id) {
    if (!listeners.delete(id)) return Promise.resolve();
    listenersVersion++;
    return invoke('plugin:event.unlisten', { id: id });
  }
  function listen(event, handler) {
    const id = nextListener++;
    // Registered before the native side hears of it, so nothing sent in
    // between is missed.
    listeners.set(id, { event: String(event), handler: handler });
    listenersVersion++;
    return invoke('plugin:event.listen', { event: String(event), id: id }).then(
      function () { return function () { return unlisten(id); }; },
      function (e) { listeners.delete(id); listenersVersion++; throw e; });
  }
  function deliver(text) {
    const batch = JSON.parse(text);
    let seen = -1;
    let snapshot = [];
    for (let i = 0; i < batch.length; i++) {
      const name = batch[i][0];
      const payload = batch[i][1];
      if (seen !== listenersVersion) {
        snapshot = Array.from(listeners);
        seen = listenersVersion;
      }
      for (const [id, entry] of snapshot) {
        if (entry.event !== name || !listeners.has(id)) continue;
        try {
          entry.handler({ event: name, id: id, payload: payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  const label = @LABEL@;
  function windowCall(name, args) {
    return invoke('plugin:window.' + name, Object.assign({ label: label }, args || {}));
  }
  const currentWindow = Object.freeze({
    label: label,
    title: function () { return windowCall('title'); },
    innerSize: function () { return windowCall('inner_size'); },
    outerSize: function () { return windowCall('outer_size'); },
    innerPosition: function () { return windowCall('inner_position'); },
    outerPosition: function () { return windowCall('outer_position'); },
    scaleFactor: function () { return windowCall('scale_factor'); },
    isMaximized: function () { return windowCall('is_maximized'); },
    isMinimized: function () { return windowCall('is_minimized'); },
    isFullscreen: function () { return windowCall('is_fullscreen'); },
    isFocused: function () { return windowCall('is_focused'); },
    isVisible: function () { return windowCall('is_visible'); },
    isResizable: function () { return windowCall('is_resizable'); },
    isDecorated: function () { return windowCall('is_decorated'); },
    maximize: function () { return windowCall('maximize'); },
    unmaximize: function () { return windowCall('unmaximize'); },
    minimize: function () { return windowCall('minimize'); },
    close: function () { return windowCall('close'); },
    setTitle: function (title) { return windowCall('set_title', { title: String(title) }); },
    setSize: function (width, height) { return windowCall('set_size', { width: width, height: height }); },
    setBackgroundColor: function (color) { return windowCall('set_background_color', { color: String(color) }); },
    listen: listen
  });

  function message(text, options) {
    const title = options && options.title;
    return invoke('plugin:dialog.message', { message: String(text), title: title });
  }
  function ask(text, options) {
    const title = options && options.title;
    return invoke('plugin:dialog.ask', { message: String(text), title: title });
  }
  function openUrl(url) { return invoke('plugin:opener.open_url', { url: String(url) }); }

  const bridge = {
    invoke: invoke,
    listen: listen,
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, unlisten: unlisten }),
    window: Object.freeze({ getCurrent: function () { return currentWindow; } }),
    path: Object.freeze({ sep: @SEP@ }),
    app: Object.freeze({
      getName: function () { return invoke('plugin:app.name'); },
      getVersion: function () { return invoke('plugin:app.version'); },
      getIdentifier: function () { return invoke('plugin:app.identifier'); }
    }),
    dialog: Object.freeze({ message: message, ask: ask }),
    opener: Object.freeze({ openUrl: openUrl })
  };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(window, 'kova', { value: Object.freeze(bridge), enumerable: true });

  // The page's message box does not hold up its script; its question answers
  // with a promise that settles when the user closes the box.
  window.alert = function (text) {
    message(text === undefined ? '' : text).catch(function (e) { console.error(e); });
  };
  window.confirm = function (text) {
    return ask(text === undefined ? '' : text);
  };

  // Outside links asked to open elsewhere go to the system's handler instead
  // of replacing the page. Listening on the window, in the bubbling phase,
  // lets the page's own handlers decide first.
  const outsideSchemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const path = e.composedPath ? e.composedPath() : [];
    let anchor = null;
    for (let i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) { anchor = path[i]; break; }
    }
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(anchor.href); } catch (err) { return; }
    if (outsideSchemes.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    openUrl(url.href).catch(function (err) { console.error(err); });
  });
})();
)JS";

void replace_all(std::string& text, std::string_view what, const std::string& with) {
  // The search resumes after the inserted text, so a replacement that itself contains the
  // placeholder is not scanned again.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

// Inside the script, deliver re-snapshots the listener map whenever it changed during a batch and
// skips listeners removed since, so a handler can listen or unlisten safely mid-batch. Handler
// exceptions are logged, and the remaining listeners still run.
std::string bridge_script(std::string_view window_label, char path_separator) {
  std::string script(script_template);
  // The channel is inserted unquoted after "handlers.", so it has to read as a property name.
  replace_all(script, "@CHANNEL@", bridge_channel);
  // Quoting turns any label into a valid string literal; the label is added to every plugin:window
  // call.
  replace_all(script, "@LABEL@", models::json_string(window_label));
  // The separator becomes a one-character string, for example "/" or "\\".
  replace_all(script, "@SEP@", models::json_string(std::string(1, path_separator)));
  return script;
}

std::string deliver_events_call(const std::string& batch_json) {
  // The batch travels as a JSON string that __deliver parses itself, as an array of [name,
  // payload] pairs. The guard makes the call do nothing where the bridge was not installed.
  return "window.kova && window.kova.__deliver(" + models::json_string(batch_json) + ");";
}

std::string encode_answer(bool ok, std::string json) {
  // encode_answer(true, "42") gives "o42"; the page drops the first character and parses "42", so
  // the error body must be JSON too.
  json.insert(json.begin(), ok ? 'o' : 'e');
  return json;
}

}  // namespace kova::shell
