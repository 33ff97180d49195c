// The page-side bridge, put into the page before any page script runs. It gives
// the page `window.kova`:
//   invoke(cmd, args)      -> promise of the command's JSON value, rejected
//                             with its error value (core.invoke is the same)
//   event.listen(name, fn) -> promise of an unlisten function; fn receives
//                             {event, id, payload}
//   window.getCurrent()    -> the current window (label, queries, changers)
//   path.sep               -> the platform's path separator
//   app, dialog, opener    -> the framework's application, box and opener calls
// and replaces alert and confirm with native boxes and hands clicked outside
// links to the system. Calls travel as one JSON text [cmd, payload] over the
// script message channel and are answered with a text whose first character
// says ok ('o') or error ('e') followed by the JSON value; events arrive in
// batches through deliver_events_call().
#pragma once

#include <string>
#include <string_view>

namespace kova::shell {

// Name of the script message channel the bridge posts to.
inline constexpr const char* bridge_channel = "kova";

std::string bridge_script(std::string_view window_label, char path_separator);

// The script that hands one batch (EventHub::take_batch) to the page.
std::string deliver_events_call(const std::string& batch_json);

// The texts of answers as the bridge reads them: a mark ('o' or 'e') and the
// value's JSON. The mark is put in front of the text in its own buffer, so a
// large reply is not copied on its way to the page.
std::string encode_answer(bool ok, std::string json);

}  // namespace kova::shell
