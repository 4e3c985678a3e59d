/*
 * Checks lexical path cleaning and the two directions of path rewriting in user and cluster
 * entries: relative to the kubeconfig's directory, and back to absolute. Each rewriting function
 * changes the JSON it is given in place, so a test can hand the result of one direction straight
 * to the other.
 */
#include "kubeconfig/local_paths.hpp"

#include <gtest/gtest.h>

namespace orvane::kubeconfig {
namespace {

TEST(CleanPath, MatchesGoFilepathClean) {
  // A ".." removes the component before it. At the root it is dropped, so "/a/../../b" gives "/b",
  // but a relative path keeps what it cannot cancel: "a/b/../../.." leaves one "..".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"/", "/"},
      {"a/./b", "a/b"},
      {"a//b/", "a/b"},
      {"/a/../../b", "/b"},
      {"../a/..", ".."},
      {"a/b/../../..", ".."},
      {"/x/y/./../z", "/x/z"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(cleanPath(in), want);
  }
}

TEST(LocalPaths, RelativizeWritesWhatResolveReadsBack) {
  struct Case {
    const char* name;
    nlohmann::json user;
    nlohmann::json want;
  };
  // "/home/u/.kubex" begins with the text "/home/u/.kube" but is another directory, so the match
  // must end at a path separator.
  const Case cases[] = {
      {"inside the directory",
       {{"client-key", "/home/u/.kube/certs/key.pem"}},
       {{"client-key", "certs/key.pem"}}},
      {"climbing out stays absolute", {{"tokenFile", "/home/u/token"}}, {{"tokenFile", "/home/u/token"}}},
      {"sibling directory stays absolute",
       {{"client-certificate", "/home/u/.kubex/c.pem"}},
       {{"client-certificate", "/home/u/.kubex/c.pem"}}},
      {"executable beside the file keeps ./",
       {{"exec", {{"command", "/home/u/.kube/plugin"}}}},
       {{"exec", {{"command", "./plugin"}}}}},
      {"executable below the file",
       {{"exec", {{"command", "/home/u/.kube/bin/plugin"}}}},
       {{"exec", {{"command", "bin/plugin"}}}}},
      {"bare executable name is left for PATH",
       {{"exec", {{"command", "kubectl-orvane"}}}},
       {{"exec", {{"command", "kubectl-orvane"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json user = c.user;
    ASSERT_TRUE(relativizeUserPaths(user, "/home/u/.kube"));
    EXPECT_EQ(user, c.want);
    // Resolving must give back the original in every case, including paths left absolute and the
    // bare command. The "./" tells a plugin beside the file from a name looked up in PATH.
    resolveUserPaths(user, "/home/u/.kube");
    EXPECT_EQ(user, c.user);
  }
}

TEST(LocalPaths, ClusterCertificateAuthority) {
  nlohmann::json cluster = {{"certificate-authority", "ca/ca.pem"}, {"server", "https://x"}};
  resolveClusterPaths(cluster, "/etc/kube");
  EXPECT_EQ(cluster["certificate-authority"], "/etc/kube/ca/ca.pem");
  ASSERT_TRUE(relativizeClusterPaths(cluster, "/etc"));
  EXPECT_EQ(cluster["certificate-authority"], "kube/ca/ca.pem");
  EXPECT_EQ(cluster["server"], "https://x");
}

}  // namespace
}  // namespace orvane::kubeconfig
