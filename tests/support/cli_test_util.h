// A context over string streams, for tests of the output operations.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "cli/app/context.h"
#include "cli/app/streams.h"

namespace quortest {

// A stream whose writes fail like a closed pipe.
class BrokenOut : public quor::cli::OutStream {
 public:
  quorvane::Status write(std::string_view) override {
    return quorvane::Status::Plain("write /dev/stdout: broken pipe");
  }
};

// A stream whose writes throw, as an internal fault would.
class ThrowingOut : public quor::cli::OutStream {
 public:
  quorvane::Status write(std::string_view) override { throw std::runtime_error("boom"); }
};

struct TestCli {
  std::shared_ptr<quor::cli::StringOut> out = std::make_shared<quor::cli::StringOut>();
  std::shared_ptr<quor::cli::StringOut> err = std::make_shared<quor::cli::StringOut>();
  quor::cli::Cli cli{"quor", std::make_shared<quor::cli::StringIn>(""), out, err};
};

}  // namespace quortest
