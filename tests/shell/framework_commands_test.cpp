// The framework's own commands behind the capability table: what the table
// grants runs, everything else - above all every window changer - is refused
// with an error and leaves the window as it was.
#include "shell/framework_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/app_context.h"

namespace kova::shell {
namespace {

using commands::Payload;
using commands::Reply;
using nlohmann::json;

// Records each change a command could make, so tests can check that refused calls left every field
// at its starting value. The outer size is the inner size plus 30 in height.
struct FakeWindow final : WindowControl {
  std::string window_title = "KovaBackup";
  Size size{1600, 960};
  bool maximized = true;
  bool minimized = false;
  bool closed = false;

  std::string title() const override { return window_title; }
  Size inner_size() const override { return size; }
  Size outer_size() const override { return {size.width, size.height + 30}; }
  Position inner_position() const override { return {0, 30}; }
  Position outer_position() const override { return {0, 0}; }
  double scale_factor() const override { return 1.0; }
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override { return minimized; }
  bool is_fullscreen() const override { return false; }
  bool is_focused() const override { return true; }
  bool is_visible() const override { return true; }
  bool is_resizable() const override { return true; }
  bool is_decorated() const override { return true; }
  void maximize() override { maximized = true; }
  void unmaximize() override { maximized = false; }
  void minimize() override { minimized = true; }
  void close() override { closed = true; }
  void set_title(const std::string& t) override { window_title = t; }
  void set_size(Size s) override { size = s; }
  void set_background(Colour c) override { background = c; }
  std::optional<Colour> background;
};

// Stores the close and answer callbacks instead of calling them. The test then decides when a
// dialog finishes and can watch its reply arrive late.
struct FakeDialogs final : NativeDialogs {
  std::vector<std::string> shown;
  std::function<void()> close_message;
  std::function<void(bool)> answer;
  void message(const std::string& title, const std::string& text, std::function<void()> closed) override {
    shown.push_back(title + ": " + text);
    close_message = std::move(closed);
  }
  void ask(const std::string& title, const std::string& text, std::function<void(bool)> answered) override {
    shown.push_back(title + ": " + text);
    answer = std::move(answered);
  }
};

class FrameworkCommandsTest : public ::testing::Test {
 protected:
  // The opener records each URL and fails for any URL that contains "fail". Tests can then see
  // whether the opener was reached and how its error is passed back.
  FrameworkCommandsTest()
      : context_(build_app_context().value()),
        commands_(context_, window_, dialogs_, events_, [this](const std::string& url) -> Status {
          opened_.push_back(url);
          if (url.find("fail") != std::string::npos) return fail("No such opener (os error 2)");
          return {};
        }) {}

  // The single answer of a call, or nothing while it is still pending.
  std::optional<Reply> call(const std::string& name, json args = json::object(),
                            const std::string& window = "main") {
    // Answers go into a shared vector that outlives this call, because dialog commands answer
    // later from a stored callback. last_answers_ lets a test read that late reply.
    auto answers = std::make_shared<std::vector<Reply>>();
    last_answers_ = answers;
    Payload payload;
    payload.json = std::move(args);
    commands_.dispatch(window, name, payload, [answers](Reply r) { answers->push_back(std::move(r)); });
    // A command answers at most once. No answer means it is still pending, for example while a
    // dialog is open.
    EXPECT_LE(answers->size(), 1u) << name;
    if (answers->empty()) return std::nullopt;
    return answers->front();
  }

  // Members are initialised in declaration order. context_, window_, dialogs_, events_ and opened_
  // are declared before commands_, so they already exist when its constructor receives them.
  AppContext context_;
  FakeWindow window_;
  FakeDialogs dialogs_;
  EventHub events_;
  std::vector<std::string> opened_;
  FrameworkCommands commands_;
  std::shared_ptr<std::vector<Reply>> last_answers_;
};

TEST_F(FrameworkCommandsTest, GrantedQueriesAnswerFromTheWindowAndTheIdentity) {
  struct Case {
    const char* command;
    const char* value;
  };
  // Replies are compared as JSON text. The inner size's keys appear in alphabetical order, and the
  // scale factor keeps its ".0".
  const Case cases[] = {
      {"plugin:app.name", R"("KovaBackup")"},
      {"plugin:app.version", R"("1.1.2")"},
      {"plugin:app.identifier", R"("com.kovabackup.app")"},
      {"plugin:window.label", R"("main")"},
      {"plugin:window.title", R"("KovaBackup")"},
      {"plugin:window.is_maximized", "true"},
      {"plugin:window.inner_size", R"({"height":960,"width":1600})"},
      {"plugin:window.scale_factor", "1.0"},
  };
  for (const auto& c : cases) {
    const auto reply = call(c.command);
    ASSERT_TRUE(reply.has_value()) << c.command;
    EXPECT_TRUE(reply->ok) << c.command << " " << reply->json;
    EXPECT_EQ(reply->json, c.value) << c.command;
  }
}

TEST_F(FrameworkCommandsTest, WindowChangersAreRefusedAndChangeNothing) {
  const std::pair<const char*, json> changers[] = {
      {"plugin:window.maximize", json::object()},
      {"plugin:window.unmaximize", json::object()},
      {"plugin:window.minimize", json::object()},
      {"plugin:window.close", json::object()},
      {"plugin:window.set_title", json{{"title", "Other"}}},
      {"plugin:window.set_size", json{{"width", 100}, {"height", 100}}},
      {"plugin:window.set_fullscreen", json{{"fullscreen", true}}},
  };
  // Each changer must be refused with the capability-table message that names the command and the
  // window. Afterwards the fake window's fields are compared with their starting values.
  for (const auto& [command, args] : changers) {
    const auto reply = call(command, args);
    ASSERT_TRUE(reply.has_value()) << command;
    EXPECT_FALSE(reply->ok) << command;
    EXPECT_EQ(reply->json,
              json(std::string(command) + " not allowed on window \"main\" by the capability table").dump());
  }
  EXPECT_TRUE(window_.maximized);
  EXPECT_FALSE(window_.minimized);
  EXPECT_FALSE(window_.closed);
  EXPECT_EQ(window_.window_title, "KovaBackup");
  EXPECT_EQ(window_.size.width, 1600);
}

TEST_F(FrameworkCommandsTest, TheChangersWouldActIfGranted) {
  // Guards the test above: the refusal, not a missing body, keeps the window.
  const auto implemented = commands_.implemented();
  // implemented() lists the commands that have a body, whether or not they are granted.
  for (const char* name : {"plugin:window.maximize", "plugin:window.close", "plugin:window.set_size"})
    EXPECT_NE(std::find(implemented.begin(), implemented.end(), name), implemented.end()) << name;
}

// The one changer the page is granted: the colour behind it, which the
// window keeps for its next start.
TEST_F(FrameworkCommandsTest, ThePageSetsTheWindowBackgroundToAnOpaqueColour) {
  // Only #rrggbb and rgb(r, g, b) with components from 0 to 255 paint the window. Transparent
  // rgba, names, three-digit hex and out-of-range values are refused with an error that quotes the
  // given value as JSON.
  const struct {
    json color;
    std::optional<Colour> painted;
  } rows[] = {
      {"rgb(7, 13, 24)", Colour{7, 13, 24}},  // a computed style's form
      {"#F8FAFC", Colour{0xf8, 0xfa, 0xfc}},
      {"rgba(0, 0, 0, 0)", std::nullopt},  // transparent: nothing to paint a window with
      {"dark", std::nullopt},
      {"#fff", std::nullopt},
      {"rgb(256, 0, 0)", std::nullopt},
  };
  for (const auto& row : rows) {
    // Cleared for each row, so a refused colour cannot pass by leaving the previous row's colour
    // in place.
    window_.background.reset();
    const auto reply = call("plugin:window.set_background_color", {{"color", row.color}});
    ASSERT_TRUE(reply.has_value()) << row.color;
    EXPECT_EQ(reply->ok, row.painted.has_value()) << row.color << " " << reply->json;
    EXPECT_EQ(window_.background, row.painted) << row.color;
    if (!row.painted) {
      EXPECT_EQ(reply->json, json("invalid args `color` for command `plugin:window.set_background_color`: "
                                  "expected an opaque colour as #rrggbb or rgb(r, g, b), found " +
                                  row.color.dump())
                                 .dump());
    }
  }
  // Without a color argument the call fails and nothing is painted. From window "second", even a
  // valid colour is refused.
  const auto missing = call("plugin:window.set_background_color");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->ok);
  EXPECT_FALSE(window_.background.has_value());
  const auto elsewhere = call("plugin:window.set_background_color", {{"color", "#000000"}}, "second");
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_FALSE(elsewhere->ok);
}

TEST_F(FrameworkCommandsTest, OtherWindowsAndUnknownNamesAreRefused) {
  // Grants are per window: a query that is allowed on "main" is refused on "second" with the
  // capability-table message.
  const auto other = call("plugin:app.name", json::object(), "second");
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->ok);
  EXPECT_EQ(other->json,
            json("plugin:app.name not allowed on window \"second\" by the capability table").dump());

  // Names match exactly. Wrong case, an extra letter, an ungranted plugin and a bare prefix are
  // all refused.
  for (const char* name : {"plugin:App.name", "plugin:app.names", "plugin:shell.execute", "plugin:"}) {
    const auto reply = call(name);
    ASSERT_TRUE(reply.has_value()) << name;
    EXPECT_FALSE(reply->ok) << name;
  }
}

TEST_F(FrameworkCommandsTest, EveryGrantedCommandIsImplemented) {
  const auto implemented = commands_.implemented();
  // Ties the capability table to the implementation: a granted name with no body fails here.
  for (const auto& name : context_.capabilities.granted_commands())
    EXPECT_NE(std::find(implemented.begin(), implemented.end(), name), implemented.end()) << name;
}

TEST_F(FrameworkCommandsTest, ListenAndUnlistenDecideWhichEventsReachThePage) {
  // There is no listener yet, so this event is dropped rather than held for a later listener.
  events_.emit("backup-progress", R"({"n":0})");
  EXPECT_EQ(events_.take_batch(), "");

  // Id 7 given here is the id unlisten takes below. Events with other names stay out of the batch.
  const auto listened = call("plugin:event.listen", json{{"event", "backup-progress"}, {"id", 7}});
  ASSERT_TRUE(listened && listened->ok);
  events_.emit("backup-progress", R"({"n":1})");
  events_.emit("other", "null");
  EXPECT_EQ(events_.take_batch(), R"([["backup-progress",{"n":1}]])");

  const auto unlistened = call("plugin:event.unlisten", json{{"id", 7}});
  ASSERT_TRUE(unlistened && unlistened->ok);
  events_.emit("backup-progress", R"({"n":2})");
  EXPECT_EQ(events_.take_batch(), "");
}

TEST_F(FrameworkCommandsTest, MissingOrWrongArgumentsAreRejectedWithTheKey) {
  // The error names the missing key and the command, in the form the page receives.
  const auto missing = call("plugin:event.listen", json{{"id", 1}});
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(
      missing->json,
      json("invalid args `event` for command `plugin:event.listen`: command plugin:event.listen missing "
           "required key event")
          .dump());
  const auto wrong = call("plugin:event.listen", json{{"event", 3}, {"id", 1}});
  ASSERT_TRUE(wrong.has_value());
  EXPECT_FALSE(wrong->ok);
  EXPECT_EQ(json::parse(wrong->json).get<std::string>().rfind("invalid args `event` for command", 0), 0u);
  // A number given as the event name is rejected, so no listener exists under its text "3".
  EXPECT_FALSE(events_.has_listener("3"));
}

TEST_F(FrameworkCommandsTest, MessageBoxAnswersWhenClosedAndQuestionCarriesTheChoice) {
  // message gives no reply until the dialog closes, and then it answers null. With no title given,
  // the title shown is the application name.
  EXPECT_FALSE(call("plugin:dialog.message", json{{"message", "Saved"}}).has_value());
  ASSERT_EQ(dialogs_.shown, std::vector<std::string>{"KovaBackup: Saved"});
  dialogs_.close_message();
  ASSERT_EQ(last_answers_->size(), 1u);
  EXPECT_EQ(last_answers_->front().json, "null");

  for (const bool choice : {true, false}) {
    // Each ask stays pending until it is answered, then replies ok with the chosen boolean.
    EXPECT_FALSE(call("plugin:dialog.ask", json{{"message", "Exit?"}, {"title", "Question"}}).has_value());
    EXPECT_EQ(dialogs_.shown.back(), "Question: Exit?");
    dialogs_.answer(choice);
    ASSERT_EQ(last_answers_->size(), 1u);
    EXPECT_TRUE(last_answers_->front().ok);
    EXPECT_EQ(last_answers_->front().json, choice ? "true" : "false");
  }
}

TEST_F(FrameworkCommandsTest, OpenerOpensOnlyWebMailAndTelephoneAddresses) {
  struct Case {
    const char* url;
    bool opened;
  };
  // Only http and https in any case, mailto and tel reach the opener. File paths, javascript,
  // option-like text and the app's own kova scheme are refused before the opener is called.
  const Case cases[] = {
      {"https://example.org/a", true},      {"HTTP://example.org", true},
      {"mailto:someone@example.org", true}, {"tel:+441234", true},
      {"file:///etc/passwd", false},        {"javascript:alert(1)", false},
      {"/home/user/file.txt", false},       {"-rf", false},
      {"kova://app/index.html", false},
  };
  for (const auto& c : cases) {
    opened_.clear();
    const auto reply = call("plugin:opener.open_url", json{{"url", c.url}});
    ASSERT_TRUE(reply.has_value()) << c.url;
    EXPECT_EQ(reply->ok, c.opened) << c.url;
    EXPECT_EQ(opened_.size(), c.opened ? 1u : 0u) << c.url;
    if (!c.opened) {
      EXPECT_EQ(reply->json, json(std::string("Not allowed to open url ") + c.url).dump());
    }
  }
  // When the opener itself fails, its message comes back as the JSON string of the error.
  const auto failed = call("plugin:opener.open_url", json{{"url", "https://fail.example"}});
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->json, R"x("No such opener (os error 2)")x");
}

TEST(UrlScheme, IsTheLowerCasedWellFormedPrefix) {
  // The scheme must start with a letter, may continue with letters, digits, "+", "." and "-", and
  // must end at a colon. It is returned lower-cased, and anything else gives "".
  EXPECT_EQ(url_scheme("HTTPS://x"), "https");
  EXPECT_EQ(url_scheme("mailto:a@b"), "mailto");
  EXPECT_EQ(url_scheme("a+b.c-d:x"), "a+b.c-d");
  EXPECT_EQ(url_scheme("1http://x"), "");
  EXPECT_EQ(url_scheme("/path:with colon"), "");
  EXPECT_EQ(url_scheme(":x"), "");
  EXPECT_EQ(url_scheme("no scheme"), "");
}

}  // namespace
}  // namespace kova::shell
