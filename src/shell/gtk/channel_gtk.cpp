#include "shell/gtk/channel_gtk.hpp"

#include <gio/gunixfdlist.h>

#include <optional>
#include <utility>

#include "shell/bytes_channel.hpp"
#include "shell/fd_bytes.hpp"
#include "shell/gtk/handles_gtk.hpp"
#include "shell/gtk/jsc_json.hpp"
#include "shell/page_answer.hpp"
#include "shell/routing.hpp"
#include "util/file_io.hpp"

namespace norva::shell {

namespace {

// Sends a copy of `fd` to the view's web process as the message `name`,
// with a fresh token and `size`; answers the token, or nothing when there
// is no view to send it to.
std::optional<std::string> send_file_to_page(WebKitWebView* view, const char* name, int fd, std::uint64_t size) {
  const ObjectPtr<GUnixFDList> files(g_unix_fd_list_new());
  // The list takes a copy of the descriptor of its own.
  if (!view || g_unix_fd_list_append(files.get(), fd, nullptr) < 0) return std::nullopt;
  std::string token = new_parcel_token();
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      name, g_variant_new(kBytesMessageParams, token.c_str(), static_cast<guint64>(size)), files.get());
  webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
  return token;
}

class GtkReply : public ReplyHandle, public std::enable_shared_from_this<GtkReply> {
 public:
  GtkReply(WebKitScriptMessageReply* reply, JSCContext* ctx, std::shared_ptr<ByteParcels> parcels,
           std::shared_ptr<FdChannel> fds)
      : reply_(webkit_script_message_reply_ref(reply)),
        ctx_(add_ref(ctx)),
        parcels_(std::move(parcels)),
        fds_(std::move(fds)) {}

  void send(Reply reply) override {
    if (sent_.exchange(true)) return;
    read_file_unless_page_takes_descriptors(reply, fds_->ready.load());
    struct Job {
      std::shared_ptr<GtkReply> self;
      Reply reply;
    };
    auto* job = new Job{shared_from_this(), std::move(reply)};
    // Runs at once when already on the main thread (inline commands), else
    // from the main loop: script replies must be made on the main thread.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          j->self->deliver(std::move(j->reply));
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<Job*>(p); });
  }

 private:
  void deliver(Reply reply) {
    const PageAnswer answer = page_answer(std::move(reply), *parcels_);
    if (answer.file) return give(handed_file_answer(hand_file(*answer.file), answer.file->size));
    give(answer);
  }

  void give(const PageAnswer& answer) {
    const ObjectPtr<JSCValue> obj(jsc_value_new_object(ctx_.get(), nullptr, nullptr));
    set(obj.get(), "ok", ObjectPtr<JSCValue>(jsc_value_new_boolean(ctx_.get(), answer.ok)));
    if (answer.ok) {
      set(obj.get(), "value", jsc_from_json(ctx_.get(), answer.value));
    } else {
      set(obj.get(), "error", ObjectPtr<JSCValue>(jsc_value_new_string(ctx_.get(), answer.error.c_str())));
    }
    webkit_script_message_reply_return_value(reply_.get(), obj.get());
  }

  static void set(JSCValue* obj, const char* key, const ObjectPtr<JSCValue>& value) {
    jsc_value_object_set_property(obj, key, value.get());
  }

  // The file's own descriptor goes to the web process under a token, which
  // the answer names with the size; the page reads the file into an array of
  // its own. Nothing when there is no view to hand it to.
  std::optional<std::string> hand_file(const Reply::OpenFile& file) {
    return send_file_to_page(fds_->view, kBytesHandedMessage, file.fd.get(), file.size);
  }

  ScriptReplyPtr reply_;
  ObjectPtr<JSCContext> ctx_;
  std::shared_ptr<ByteParcels> parcels_;
  std::shared_ptr<FdChannel> fds_;
  std::atomic<bool> sent_{false};
};

}  // namespace

CommandMessage read_command_message(JSCValue* value, ByteParcels& parcels) {
  if (!jsc_value_is_object(value)) return CommandMessage{};
  const ObjectPtr<JSCValue> args(jsc_value_object_get_property(value, "args"));
  // Made in place (members in order), never moved.
  return CommandMessage{jsc_text_member(value, "cmd"), jsc_text_member(value, "service"), jsc_text_member(value, "op"),
                        json_from_jsc(args.get(), &parcels)};
}

std::shared_ptr<ReplyHandle> make_reply(WebKitScriptMessageReply* reply, JSCContext* ctx,
                                        std::shared_ptr<ByteParcels> parcels, std::shared_ptr<FdChannel> fds) {
  return std::make_shared<GtkReply>(reply, ctx, std::move(parcels), std::move(fds));
}

namespace {

void refused(const std::string& why) { g_printerr("norva: bytes from the page refused: %s\n", why.c_str()); }

// Hands the web process a fresh landing file in place of the last one, which
// the host forgets. Where none can be made the page's bytes come in memory
// files, as without one.
void offer_landing(FdChannel& fds) {
  fds.landing = Fd();
  fds.landing_token.clear();
  std::error_code ec;
  std::filesystem::create_directories(fds.landing_dir, ec);
  Fd file = ec ? Fd() : open_unnamed_file(fds.landing_dir);
  if (!file) return;
  auto token = send_file_to_page(fds.view, kBytesLandingMessage, file.get(), 0);
  if (!token) return;
  fds.landing = std::move(file);
  fds.landing_token = std::move(*token);
}

// The token and size a put or landed message names, or false (said why).
bool named_bytes(WebKitUserMessage* message, const char*& token, guint64& size) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kBytesMessageParams))) {
    refused("the message does not name its bytes");
    return false;
  }
  g_variant_get(params, kBytesMessageParamsRead, &token, &size);
  return true;
}

void take_landed(const char* uri, WebKitUserMessage* message, FdChannel& fds, ByteParcels& parcels) {
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  if (auto caller = check_caller(uri); !caller) return refused(caller.error());
  if (files && g_unix_fd_list_get_length(files) > 0) return refused("a landing file comes back without a descriptor");
  const char* token = nullptr;
  guint64 size = 0;
  if (!named_bytes(message, token, size)) return;
  if (fds.landing_token.empty() || fds.landing_token != token) return refused("no landing file under that token");
  Fd file = std::move(fds.landing);
  const std::string kept = fds.landing_token;
  // The web process has used it: it is given the next one at once.
  offer_landing(fds);
  if (auto checked = check_landed_file(file.get(), size); !checked) return refused(checked.error());
  if (!parcels.put_sealed_as(kept, SealedBytes{std::move(file), size, true})) refused("no room for the bytes");
}

}  // namespace

bool take_bytes_message(WebKitWebView* view, WebKitUserMessage* message, FdChannel& fds, ByteParcels& parcels) {
  const char* name = webkit_user_message_get_name(message);
  const char* uri = webkit_web_view_get_uri(view);
  if (g_strcmp0(name, kBytesReadyMessage) == 0) {
    if (!check_caller(uri ? uri : "")) return true;
    fds.ready = true;
    GVariant* params = webkit_user_message_get_parameters(message);
    const char* held = "";
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(kBytesReadyParams))) {
      g_variant_get(params, kBytesReadyParamsRead, &held);
    }
    // A web process that holds no landing file, or another than the one
    // last handed (a new process after a crash), is given a fresh one.
    if (fds.landing_token.empty() || fds.landing_token != held) offer_landing(fds);
    return true;
  }
  if (g_strcmp0(name, kBytesLandedMessage) == 0) {
    take_landed(uri ? uri : "", message, fds, parcels);
    return true;
  }
  if (g_strcmp0(name, kBytesPutMessage) != 0) return false;
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  const auto count = files ? static_cast<std::size_t>(g_unix_fd_list_get_length(files)) : 0;
  if (auto checked = check_bytes_message(uri ? uri : "", count); !checked) {
    refused(checked.error());
    return true;
  }
  const char* token = nullptr;
  guint64 size = 0;
  if (!named_bytes(message, token, size)) return true;
  // Checked now, read or copied by the call that names the token: a book
  // is never read on this thread only to be written on another.
  Fd fd(g_unix_fd_list_get(files, 0, nullptr));
  auto checked = fd ? check_sealed_memory_file(fd.get(), size) : Outcome<void>(fail("no descriptor"));
  if (!checked) {
    refused(checked.error());
    return true;
  }
  if (!parcels.put_sealed_as(token, SealedBytes{std::move(fd), size})) refused("no room for the bytes");
  return true;
}

}  // namespace norva::shell
