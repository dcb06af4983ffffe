// The announcement floor's counting listener, kept out of the callers' sight.
#include "Floor.h"

namespace Bench::Floor {

namespace {

class Counter final : public Listener {
 public:
  explicit Counter(std::uint64_t* hits) : hits_(hits) {}
  void onIntfConfigRequest(const Interface::IntfConfigRequest&) override { ++*hits_; }

 private:
  std::uint64_t* hits_;
};

}  // namespace

std::unique_ptr<Listener> countingListener(std::uint64_t* hits) {
  return std::make_unique<Counter>(hits);
}

}  // namespace Bench::Floor
