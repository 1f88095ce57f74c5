/*
 * Fetches the operator console's status text over a short TCP session and picks the room count out
 * of it. The session is a chain of callbacks on a private io_context, run on the caller's thread:
 * connect, wait for the prompt, send the command, read up to the next prompt, quit. The callbacks
 * report through local variables, and the parser works on the returned text alone.
 */
#include "console_client.h"

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <charconv>

namespace load {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The prompt is what marks the end of a reply, so it must match the console's byte for byte,
// trailing space included.
constexpr std::string_view kPrompt = "teenpatti> ";

}  // namespace

// The callbacks capture locals by reference. That holds because they run only inside ioc.run_for,
// before this function returns.
std::optional<std::string> ReadConsoleStatus(const std::string& host, uint16_t port,
                                             std::chrono::milliseconds timeout, std::string* error) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  std::string input;
  std::string reply;
  boost::system::error_code failure;
  bool done = false;
  // Names the step in progress, so that an error or a time-out can say where it got stuck.
  auto stage = std::make_shared<std::string>("connect");

  // Closing the socket leaves no work pending, so run_for returns at once instead of sitting out
  // the time-out.
  auto fail = [&](const boost::system::error_code& ec) {
    failure = ec;
    boost::system::error_code ignored;
    socket.close(ignored);
  };
  // Reads up to the next prompt; what came before it is handed to `then`.
  std::function<void(std::function<void(std::string)>)> untilPrompt =
      [&](std::function<void(std::string)> then) {
        asio::async_read_until(socket, asio::dynamic_buffer(input), kPrompt,
                               [&, then](const boost::system::error_code& ec, size_t n) {
                                 if (ec) return fail(ec);
                                 // n counts up to the end of the prompt, which is 11 bytes long:
                                 // for "ok\nteenpatti> " n is 14 and the text is the first 3.
                                 // Bytes read beyond n stay in input for the next search.
                                 std::string text = input.substr(0, n - kPrompt.size());
                                 input.erase(0, n);
                                 then(std::move(text));
                               });
      };
  boost::system::error_code ec;
  // Only numeric addresses are accepted; a host name such as "localhost" fails here, before any
  // connection.
  const tcp::endpoint endpoint(asio::ip::make_address(host, ec), port);
  if (ec) {
    *error = fmt::format("console address {}: {}", host, ec.message());
    return std::nullopt;
  }
  socket.async_connect(endpoint, [&](const boost::system::error_code& cec) {
    if (cec) return fail(cec);
    *stage = "read the prompt of";
    // Whatever the console prints before its first prompt is discarded.
    untilPrompt([&](std::string) {
      *stage = "ask";
      asio::async_write(socket, asio::buffer(std::string_view("status\n")),
                        [&](const boost::system::error_code& wec, size_t) {
                          if (wec) return fail(wec);
                          *stage = "read the status from";
                          untilPrompt([&](std::string text) {
                            reply = std::move(text);
                            // The reply is complete at this point, so errors while saying goodbye
                            // are ignored.
                            done = true;
                            boost::system::error_code ignored;
                            asio::write(socket, asio::buffer(std::string_view("quit\n")), ignored);
                            socket.close(ignored);
                          });
                        });
    });
  });
  // Returns when the chain ends or the time is up. If neither done nor failure is set afterwards,
  // it was the time-out.
  ioc.run_for(timeout);
  if (done) return reply;
  *error = failure ? fmt::format("console {}:{}: {} ({})", host, port, failure.message(), *stage)
                   : fmt::format("console {}:{}: no answer within {} ms ({})", host, port, timeout.count(),
                                 *stage);
  return std::nullopt;
}

std::optional<long long> ParseRoomsHeld(std::string_view status) {
  constexpr std::string_view kKey = "tables:";
  const size_t at = status.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + kKey.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  long long rooms = 0;
  // Reads the digits only: "tables: 12 rooms (" gives 12 and leaves " rooms (" for the check
  // below. A missing or overflowing number sets ec.
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), rooms);
  if (ec != std::errc()) return std::nullopt;
  rest.remove_prefix(static_cast<size_t>(ptr - rest.data()));
  if (!rest.starts_with(" rooms")) return std::nullopt;
  return rooms;
}

}  // namespace load
