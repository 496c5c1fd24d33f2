#pragma once
// One call of a model to the hub: `call` makes the awaitable, which runs on the I/O loop; its
// result, or nullopt when it threw, goes to `then` through the `main` executor, unless the
// model's `alive` token has expired by then.
//
// Asio headers: include this only from the source files of the models that call the hub.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmo {

template <typename T, typename Main, typename Call, typename Then>
void callHubThenMain(boost::asio::io_context& io, Main main, std::weak_ptr<int> alive, Call call, Then then) {
  boost::asio::post(io, [&io, call = std::move(call), then = std::move(then), main = std::move(main),
                         alive = std::move(alive)]() mutable {
    boost::asio::co_spawn(io, call(), [then = std::move(then), main, alive](std::exception_ptr error, T value) mutable {
      std::optional<T> result;
      if (!error) result.emplace(std::move(value));
      main([then = std::move(then), alive, result = std::move(result)]() mutable {
        if (alive.expired()) return;
        then(std::move(result));
      });
    });
  });
}

}  // namespace velmo
