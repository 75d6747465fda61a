// app.live_link: sending texts and images.
#include "live_link/bindings.h"
#include "live_link/chat_send.h"

namespace sh::live {

namespace pb = pybind11;
using namespace pb::literals;
using py::nogil;
using py::without_gil;

// Puts the sending of texts and pictures, and the look-up of picture references, on the client's
// Python class. Arguments are copied into C++ strings under the GIL, then the sending, upload or
// file look-up runs without it, so a slow network or disk does not hold up other Python threads.
// Sends go through the client, uploads through its chat() object, and the local look-ups through
// static functions of ChatSender.
void bind_sending(ClientClass& cls, py::ModuleDocs& docs) {
    cls.def(
           "send_text",
           [](DivuziDidova& c, pb::handle cid, pb::handle to_user_id, pb::handle text) {
               const std::string k = py::text(cid), to = py::text(to_user_id), t = py::text(text);
               // An exception from send_text first leaves without_gil and is then turned into a
               // Python exception by pybind11.
               without_gil([&] { c.send_text(k, to, t); });
           },
           "cid"_a, "to_user_id"_a, "text"_a,
           docs.fn("(self, cid: str, to_user_id: str, text: str) -> None",
                   "Sends a text into the conversation. Raises RuntimeError (\"连接尚未建立，无法发送消息\") before "
                   "the first connection, and with \"（客户端已停止）\" after it after stop()."))
        .def(
            "send_image",
            [](DivuziDidova& c, pb::handle cid, pb::handle to_user_id, pb::handle image) {
                const std::string k = py::text(cid), to = py::text(to_user_id), i = py::opt_text(image);
                // The result can be returned as it is: pybind11 converts it after the lambda ends,
                // when the GIL is held again.
                return without_gil([&] { return c.send_image(k, to, i); });
            },
            "cid"_a, "to_user_id"_a, "image"_a,
            docs.fn("(self, cid: str, to_user_id: str, image: str) -> bool",
                    "Sends a picture (an https link as is, a local file uploaded first); True once sent. Raises "
                    "RuntimeError when it cannot be prepared or before the first connection."))
        .def(
            "upload_image",
            [](DivuziDidova& c, pb::handle image) {
                const std::string i = py::opt_text(image);
                return without_gil([&] { return c.chat().upload_image(i); });
            },
            "image"_a,
            docs.fn("(self, image: str) -> str",
                    "The web address of a picture reference (uploading a local file), \"\" on failure."))
        .def(
            "resolve_image",
            [](const DivuziDidova&, pb::handle image) {
                const std::string i = py::opt_text(image);
                // The look-up is static and uses nothing of the client, which is taken as an
                // argument just so that Python can call this as a method.
                return without_gil([&] { return ChatSender::resolve_image(i); });
            },
            "image"_a,
            docs.fn("(self, image: str) -> str",
                    "A local picture reference as an existing file path (looked up in the chat image folder), \"\" "
                    "when none."))
        .def("_images_dir", [](const DivuziDidova&) { return without_gil([] { return ChatSender::images_dir(); }); });
}

}  // namespace sh::live
