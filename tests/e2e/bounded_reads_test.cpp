// Files named by options and variables, read through the built program: a
// device that never ends, a FIFO without a writer and a file over the size
// limit of its kind are each refused at once. A device used to grow the
// process to gigabytes, a FIFO to hang it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/built_program.hpp"
#include "support/temp_dir.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// A program still running after this long is taken to hang (timeout(1) ends it with status 124).
constexpr const char* kHangLimitSeconds = "60";

struct Reader {
  std::string name;
  // The variable that names the file ("" when an option does), the other
  // variables it needs, and the command's arguments (with {} for the path).
  std::string variable;
  std::vector<std::string> extra;
  std::vector<std::string> args;
  std::size_t limit;
};

std::vector<std::string> withPath(const std::vector<std::string>& args, const std::string& path) {
  std::vector<std::string> out;
  for (const auto& arg : args) out.push_back(arg == "{}" ? path : arg);
  return out;
}

TEST(BoundedReads, DevicesFifosAndOversizedFilesAreRefusedAtOnce) {
  const testing::TempDir temp("orvane-bounded");
  const fs::path dir = temp.path();
  const std::vector<std::string> awsToken = {"token", "--type=aws", "--cluster=prod",
                                             "--aws-sts-region=eu-west-1"};
  const std::vector<Reader> readers = {
      {"AWS_SHARED_CREDENTIALS_FILE",
       "AWS_SHARED_CREDENTIALS_FILE",
       {},
       awsToken,
       files::kMaxSettingsFileBytes},
      {"AWS_CONFIG_FILE", "AWS_CONFIG_FILE", {}, awsToken, files::kMaxSettingsFileBytes},
      {"AWS_WEB_IDENTITY_TOKEN_FILE",
       "AWS_WEB_IDENTITY_TOKEN_FILE",
       {"AWS_ROLE_ARN=arn:aws:iam::123456789012:role/reader"},
       awsToken,
       files::kMaxTokenFileBytes},
      {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE",
       "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE",
       {"AWS_CONTAINER_CREDENTIALS_FULL_URI=http://127.0.0.1:9/credentials"},
       awsToken,
       files::kMaxTokenFileBytes},
      {"SSL_CERT_FILE",
       "SSL_CERT_FILE",
       {},
       {"login", "--server", "127.0.0.1:9"},
       files::kMaxCertificateFileBytes},
      {"--login-config-cert",
       "",
       {},
       {"login", "--login-config-cert", "{}", "--server", "127.0.0.1:9"},
       files::kMaxCertificateFileBytes},
  };
  for (const auto& reader : readers) {
    // A fresh FIFO and oversized file for each reader: nothing is ever written into the FIFO.
    const std::string fifo = (dir / (reader.name + ".fifo")).string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string oversized = (dir / (reader.name + ".big")).string();
    {
      // Sparse: one byte over the limit without writing it.
      ASSERT_TRUE(fs::exists(temp.write(reader.name + ".big", "x")));
      fs::resize_file(oversized, reader.limit + 1);
    }
    const struct {
      std::string kind;
      std::string path;
      std::string want;
    } files[] = {
        {"device", "/dev/zero", "read /dev/zero: not a regular file"},
        {"FIFO without a writer", fifo, "read " + fifo + ": not a regular file"},
        {"oversized file", oversized,
         "read " + oversized + ": file is larger than " + std::to_string(reader.limit) + " bytes"},
    };
    for (const auto& file : files) {
      SCOPED_TRACE(reader.name + " names a " + file.kind);
      std::vector<std::string> extra = reader.extra;
      if (!reader.variable.empty()) extra.push_back(reader.variable + "=" + file.path);
      const auto environment = testing::isolatedEnvironment(dir, dir.string(), (dir / "kubeconfig").string(),
                                                            "/usr/bin:/bin", extra);
      std::vector<std::string> args = {kHangLimitSeconds, testing::builtProgram()};
      for (auto& arg : withPath(reader.args, file.path)) args.push_back(std::move(arg));
      const auto result = testing::runIn(dir, environment, "/usr/bin/timeout", args);
      EXPECT_NE(result.exitStatus, 124) << "the program hung";
      EXPECT_NE(result.exitStatus, 0);
      const std::string said = result.out + result.err;
      EXPECT_NE(said.find(file.want), std::string::npos) << said;
    }
  }
}

}  // namespace
}  // namespace orvane
