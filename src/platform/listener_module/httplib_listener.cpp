// The loopback server's HTTP listener on cpp-httplib, built as the module
// that platform/http_listener.hpp describes.
#include <httplib.h>

#include <utility>

#include "platform/http_listener.hpp"

namespace orvane::loopback {
namespace {

ListenerRequest toListenerRequest(const httplib::Request& in) {
  ListenerRequest out;
  out.method = in.method;
  out.path = in.path;
  out.target = in.target;
  out.headers.assign(in.headers.begin(), in.headers.end());
  out.body = in.body;
  return out;
}

class HttplibListener final : public HttpListener {
 public:
  HttplibListener(ListenerServe serve, std::size_t maxBodyBytes) {
    const auto handle = [serve = std::move(serve)](const httplib::Request& req, httplib::Response& res) {
      ListenerResponse response;
      try {
        const ListenerRequest request = toListenerRequest(req);
        serve(&request, nullptr, response);
      } catch (...) {
        serve(nullptr, std::current_exception(), response);
      }
      res.status = response.status;
      for (const auto& [name, value] : response.headers) res.set_header(name.c_str(), value);
      res.set_content(response.body, response.contentType.c_str());
    };
    // Requests without a body are served before the library's own routing,
    // so every method reaches the handler. The library reads a body only
    // after that point: requests with one go through its catch-all routes.
    server_.set_pre_routing_handler([handle](const httplib::Request& req, httplib::Response& res) {
      const bool hasBody =
          req.has_header("Transfer-Encoding") ||
          (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
      if (hasBody) return httplib::Server::HandlerResponse::Unhandled;
      handle(req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    server_.Put(".*", handle);
    server_.Patch(".*", handle);
    server_.Delete(".*", handle);
    server_.Options(".*", handle);
    server_.set_payload_max_length(maxBodyBytes);
    // SO_REUSEADDR lets a login rebind its port at once after the last one,
    // but no SO_REUSEPORT (the library's default): no other socket may share
    // the port.
    server_.set_socket_options([](socket_t sock) {
      const int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Idle connections are closed soon so that shutdown is not held up by them.
    server_.set_keep_alive_timeout(2);
  }

  int bindToAnyPort(const std::string& host) override { return server_.bind_to_any_port(host); }
  bool bindToPort(const std::string& host, int port) override { return server_.bind_to_port(host, port); }
  bool listenAfterBind() override { return server_.listen_after_bind(); }
  bool isRunning() const override { return server_.is_running(); }
  void stop() override { server_.stop(); }

 private:
  httplib::Server server_;
};

}  // namespace
}  // namespace orvane::loopback

__attribute__((visibility("default"))) orvane::loopback::HttpListener* orvane_make_http_listener(
    int interfaceVersion, orvane::loopback::ListenerServe serve, std::size_t maxBodyBytes) {
  if (interfaceVersion != orvane::loopback::kListenerInterfaceVersion) return nullptr;
  return new orvane::loopback::HttplibListener(std::move(serve), maxBodyBytes);
}
