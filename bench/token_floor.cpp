// The floor of the token benchmarks: a trivial program that prints a fixed
// ExecCredential, as fast as a credential plugin can possibly answer.
#include <cstdio>

int main() {
  static const char kCredential[] =
      R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1",)"
      R"("spec":{"interactive":false},"status":{"expirationTimestamp":"2030-01-01T00:00:00Z","token":"floor"}})";
  std::fwrite(kCredential, 1, sizeof(kCredential) - 1, stdout);
  return 0;
}
