// app.live_link: sending texts and images.
#include "live_link/chat_send.h"
#include "live_link/bindings.h"

namespace sh::live {

namespace pb = pybind11;
using namespace pb::literals;
using py::nogil;
using py::without_gil;

void bind_sending(ClientClass& cls) {
    cls.def(
           "send_text",
           [](DivuziDidova& c, pb::handle cid, pb::handle to_user_id, pb::handle text) {
               const std::string k = py::text(cid), to = py::text(to_user_id), t = py::text(text);
               without_gil([&] { c.send_text(k, to, t); });
           },
           "cid"_a, "to_user_id"_a, "text"_a)
        .def(
            "send_image",
            [](DivuziDidova& c, pb::handle cid, pb::handle to_user_id, pb::handle image) {
                const std::string k = py::text(cid), to = py::text(to_user_id), i = py::opt_text(image);
                return without_gil([&] { return c.send_image(k, to, i); });
            },
            "cid"_a, "to_user_id"_a, "image"_a)
        .def(
            "upload_image",
            [](DivuziDidova& c, pb::handle image) {
                const std::string i = py::opt_text(image);
                return without_gil([&] { return c.chat().upload_image(i); });
            },
            "image"_a)
        .def(
            "resolve_image",
            [](const DivuziDidova&, pb::handle image) {
                const std::string i = py::opt_text(image);
                return without_gil([&] { return ChatSender::resolve_image(i); });
            },
            "image"_a)
        .def("_images_dir", [](const DivuziDidova&) { return without_gil([] { return ChatSender::images_dir(); }); });
}

}  // namespace sh::live
