// Notifiee state, the notifier list and activities.
#include "Orv/Notifiee.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Orv/Activity.h"
#include "Orv/Assert.h"
#include "Orv/Exception.h"
#include "Orv/Trace.h"

namespace Orv {

namespace {
std::uint64_t exceptionCount = 0;
std::string& lastException() {
  static std::string* s = new std::string;
  return *s;
}
}  // namespace

std::uint64_t notificationExceptionCount() noexcept { return exceptionCount; }
const std::string& lastNotificationException() noexcept { return lastException(); }

NotifieeBase::~NotifieeBase() { orvUnlink(); }

void NotifieeBase::zeroReferencesIs(bool) {
  if (listedIn_) listedIn_->holdCalled(this);
}

void NotifieeBase::orvUnlink() noexcept {
  if (listedIn_) listedIn_->unlink(this);
  registered_ = false;
}

void NotifieeBase::hasNotificationActiveIs(bool on) {
  if (on == active_) return;
  active_ = on;
  if (!on) {
    rememberedRegistration_ = registered_;
    isRegisteredNotifieeIs(false);
  } else if (rememberedRegistration_) {
    isRegisteredNotifieeIs(true);
  }
}

void NotifieeBase::isRegisteredNotifieeIs(bool on) {
  if (on == registered_) return;
  if (on) {
    // A refused link throws before the flag changes.
    if (NotifierList* l = orvNotifierList()) l->link(this);
  } else if (listedIn_) {
    listedIn_->unlink(this);
  }
  registered_ = on;
}

void NotifieeBase::orvDoZombieReactors(bool on) {
  if (on == zombie_) return;
  if (orvNotifierList()) hasNotificationActiveIs(!on);
  orvMarkedForDeletionIs(on);
}

void NotifieeBase::onNotificationException(AttributeId id) {
  ++exceptionCount;
  std::string what = "unknown exception";
  try {
    if (auto e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  lastException() = what;
  ORV_TRACE(runtimeTraceHandle(), 0, "onNotificationException",
            "notification exception for attribute " << id << ": " << what);
}

void NotifieeBase::handleNotification(ActivityConfig*) {}

void NotifieeBase::orvFwkActivityIs(const Ptr<ActivityConfig>& a) { activity_ = a; }

NotifierList::~NotifierList() {
  while (NotifieeBase* h = head()) unlink(h);
  // The walks still on the stack are done (unlinking emptied them) and must
  // not touch this list when they end.
  for (Walk* w = walks(); w; w = w->outer) w->list = nullptr;
}

void NotifierList::link(NotifieeBase* n) {
  if (n->listedIn_ == this) return;
  if (n->listedIn_) n->listedIn_->unlink(n);
  if (n->references() == 0)
    throwInternalException("notifiee registered without a counted reference: " +
                           valueToStrepOfRawPtr(n));
  NotifieeBase* head = this->head();
  if (head) {
    NotifieeBase* tail = head->listPrev_;
    tail->listNext_ = n;
    n->listPrev_ = tail;
  } else {
    headIs(head = n);
  }
  head->listPrev_ = n;
  n->listNext_ = nullptr;
  n->listedIn_ = this;
  ++version_;
  ++count_;
}

void NotifierList::unlink(NotifieeBase* n) noexcept {
  if (n->listedIn_ != this) return;
  NotifieeBase* next = n->listNext_;
  Walk* const walks = this->walks();
  for (Walk* w = walks; w; w = w->outer) {
    if (w->next == n) {
      w->next = n == w->last ? nullptr : next;
      w->changed = true;
    } else if (w->last == n) {
      w->last = n->listPrev_;  // n follows next, so its predecessor is next or later
      w->changed = true;
    }
  }
  // A member still alive that leaves during its own call stays alive until it returns.
  if (walks && n->references() > 0) holdCalled(n);
  NotifieeBase* const head = this->head();
  if (n == head) {
    headIs(next);
    if (next) next->listPrev_ = n->listPrev_;  // the tail, or next itself when it is the tail
  } else {
    n->listPrev_->listNext_ = next;
    (next ? next : head)->listPrev_ = n->listPrev_;
  }
  n->listPrev_ = n->listNext_ = nullptr;
  n->listedIn_ = nullptr;
  ++version_;
  --count_;
}

void NotifierList::holdCalled(NotifieeBase* n) const noexcept {
  for (Walk* w = walks(); w; w = w->outer) {
    if (w->cur == n && !w->held) {
      n->orvRef();
      w->held = true;
      w->changed = true;
    }
  }
}

void NotifierList::Walk::settle() {
  while (changed) {
    changed = false;
    if (held) {
      NotifieeBase* n = cur;
      cur = nullptr;
      held = false;
      n->orvUnref();
    }
  }
}

void NotifierList::deliverException(NotifieeBase& n, AttributeId id) noexcept {
  try {
    n.onNotificationException(id);
  } catch (...) {
    ++exceptionCount;  // a failing handler of a failure is counted, never propagated
  }
}

ActivityConfig::~ActivityConfig() {
  for (Block* b = head_; b;) delete std::exchange(b, b->next);
  delete spare_;
}

void ActivityConfig::nextBlock() {
  // 120 bytes ask the allocator for its largest fast-bin size.
  static_assert(sizeof(Block) == 120, "a queue block fits the allocator's fast bins");
  Block* b = std::exchange(spare_, nullptr);
  if (!b) b = new Block;
  b->next = nullptr;
  if (tail_)
    tail_->next = b;
  else
    head_ = b;
  tail_ = b;
  tailAt_ = 0;
}

void ActivityConfig::headDone() noexcept {
  Block* done = head_;
  head_ = done->next;
  headAt_ = 0;
  if (spare_)
    delete done;
  else
    spare_ = done;
}

std::size_t ActivityConfig::unschedule(const NotifieeBase* n) {
  std::size_t dropped = 0;
  {
    Block* b = head_;
    std::size_t at = headAt_;
    for (std::size_t left = count_; left > 0; --left, ++at) {
      if (at == kBlockCalls) b = b->next, at = 0;
      dropped += b->calls[at].get() == n;
    }
  }
  if (dropped == 0) return 0;
  // Clearing the entries releases n's queued references as they go.
  ORV_ASSERT(n->references() > dropped,
             "ActivityConfig::unschedule: the caller holds no reference to the notifiee");
  // The kept calls close up in order behind the head; the write position
  // never passes the read one, so it only lands on places already read.
  Block* rb = head_;
  std::size_t ri = headAt_;
  Block* wb = head_;
  std::size_t wi = headAt_;
  for (std::size_t left = count_; left > 0; --left, ++ri) {
    if (ri == kBlockCalls) rb = rb->next, ri = 0;
    Ptr<NotifieeBase>& q = rb->calls[ri];
    if (q.get() == n) {
      q = nullptr;
      continue;
    }
    if (wi == kBlockCalls) wb = wb->next, wi = 0;
    if (&wb->calls[wi] != &q) wb->calls[wi] = std::move(q);
    ++wi;
  }
  count_ -= dropped;
  // The blocks behind the new tail hold nothing now.
  for (Block* b = std::exchange(wb->next, nullptr); b;) delete std::exchange(b, b->next);
  tail_ = wb;
  tailAt_ = wi;
  if (count_ == 0) headAt_ = tailAt_ = 0;
  return dropped;
}

bool ActivityConfig::runOnce() {
  if (count_ == 0) return false;
  Ptr<NotifieeBase> n = std::move(head_->calls[headAt_]);
  if (--count_ == 0) {
    // A drained queue starts again at the front of its block, where the lines are warm.
    headAt_ = tailAt_ = 0;
  } else if (++headAt_ == kBlockCalls) {
    headDone();
  }
  try {
    n->handleNotification(this);
  } catch (...) {
    NotifierList::deliverException(*n, 0);
  }
  return true;
}

std::size_t ActivityConfig::run(std::size_t max) {
  std::size_t done = 0;
  while (done < max && runOnce()) ++done;
  return done;
}

}  // namespace Orv
