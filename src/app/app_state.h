// AppState: the only shared, mutable state of the desktop back end. It holds
// the repository opened last, the connection number, the access code while a
// connection stands, and the proposal slot (the send preview or the proposal
// awaiting approval). Commands read and change it only through the methods
// below; each takes its locks, does a short check-and-update and releases
// them, so no lock is ever held across a gateway call, a git run or a file
// read. Safe to call from any thread.
//
// Four parts, four locks, always taken in the order connection number →
// access code → slot; the repository lock is never held with another. A
// section that is left by an exception marks every part whose lock it held as
// broken: every later use of that part fails with "アプリの内部状態を読めません"
// while the other parts keep working.
//
// A fifth part lists the questions and proposals whose chat is running, each
// with the monitor through which other calls watch and abort it. Its lock is
// taken last of all (after the connection number when both are held), and
// no monitor is aborted while it is held.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "gateway/exchange_monitor.h"
#include "proposal/proposal.h"
#include "repo/context.h"
#include "util/wiped_text.h"

namespace kelvo {

// The message of every use of a broken part.
inline constexpr std::string_view kStateUnreadable = "アプリの内部状態を読めません";

struct RepositorySession {
  std::filesystem::path root;  // the repository's top level as inspection reported it
  std::string head;            // full commit id of HEAD when the repository was opened
};

struct PreviewSnapshot {
  std::string id;  // version 4 UUID, 36 characters; the page sends it back as "previewId"
  std::filesystem::path root;
  std::string head;
  std::vector<std::string> paths;  // exactly as the page requested them
  std::vector<ContextFile> files;  // as read and shown
};

struct PendingProposal {
  std::string id;  // version 4 UUID, 36 characters; the page sends it back to approve
  std::filesystem::path root;
  std::string head;
  ValidatedProposal proposal;
  std::uint64_t generation = 0;  // the slot generation this proposal was made under
  // What a revision sends again: the task and the files exactly as first sent,
  // the paths to read them again by, and how many revisions led here.
  std::string task;
  std::vector<std::string> paths;
  std::vector<ContextFile> sent;
  int revisions = 0;
};

// The preview of a revision of the pending proposal, waiting to be sent.
struct RevisionSnapshot {
  std::string id;           // version 4 UUID, 36 characters; the page sends it back as "previewId"
  std::string proposal_id;  // the pending proposal it revises
  std::string feedback;
};

// The send preview or the pending proposal, never both. The slot operations
// are plain functions of the held slot; AppState wraps each in the slot lock.
struct ProposalSlot {
  std::optional<PreviewSnapshot> preview;
  std::optional<PendingProposal> pending;
  std::uint64_t generation = 0;  // grows at every invalidation; never shown to the page
  std::optional<RevisionSnapshot> revision;  // only beside the pending proposal it revises

  // Clears the slot; returns the new generation.
  std::uint64_t begin_preview();
  // Stores `snapshot` when `generation` is still current; otherwise drops it.
  std::expected<void, std::string> store_preview(std::uint64_t generation, PreviewSnapshot snapshot);
  // Removes the pending proposal and grows the generation (both stay even when
  // it then fails); returns the new generation and a copy of the preview.
  std::expected<std::pair<std::uint64_t, PreviewSnapshot>, std::string> begin_generation(std::string_view preview_id);
  // Stores `proposal` in place of the preview when its generation is current.
  std::expected<void, std::string> store_proposal(PendingProposal proposal);
  // Takes the pending proposal out when its id is `id`; a different id leaves it pending.
  std::expected<PendingProposal, std::string> claim_pending(std::string_view id);
  // Puts `proposal` back when its generation is current and nothing is pending; otherwise drops it.
  void restore_pending(PendingProposal proposal);
  // Clears the slot and grows the generation.
  void reset();

  // Revisions. The pending proposal stays pending through all of them until a
  // revised one replaces it.
  // Grows the generation (the pending proposal moves along with it) and
  // returns it with a copy of the pending proposal `proposal_id`, when it may
  // be revised once more.
  std::expected<std::pair<std::uint64_t, PendingProposal>, std::string> begin_revision_preview(
      std::string_view proposal_id);
  // Stores `snapshot` when `generation` is current and its proposal still pending.
  std::expected<void, std::string> store_revision_preview(std::uint64_t generation, RevisionSnapshot snapshot);
  // Nothing when no revision preview is stored (the id is then a first
  // preview's). Otherwise grows the generation, moving the pending proposal
  // along, and returns it with copies of the revision preview and the pending
  // proposal; another id is refused without discarding anything.
  std::expected<std::optional<std::tuple<std::uint64_t, RevisionSnapshot, PendingProposal>>, std::string>
  begin_revision(std::string_view preview_id);
  // Replaces the pending proposal `previous_id` by `revised` when the
  // generation is current; the revision preview is used up.
  std::expected<void, std::string> store_revised(PendingProposal revised, std::string_view previous_id);
  // A copy of the pending proposal when its id is `id`, with claim_pending's refusals.
  std::expected<PendingProposal, std::string> copy_pending(std::string_view id) const;
  // Puts `next` in place of the pending proposal `id` (which must still be
  // pending); `next` keeps that proposal's generation.
  std::expected<void, std::string> replace_pending(std::string_view id, PendingProposal next);
};

// A value behind one mutex, with the broken mark that an exception leaving a
// locked section sets. `Held` is the lock: while it lives the value may be
// used; if it is destroyed while an exception unwinds through its scope, the
// part is marked broken.
template <typename T>
class Guarded {
 public:
  class Held {
   public:
    Held(Held&& other) noexcept
        : lock_(std::move(other.lock_)), owner_(other.owner_), exceptions_(other.exceptions_) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Held(Guarded& owner)
        : lock_(owner.mutex_), owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    std::unique_lock<std::mutex> lock_;
    Guarded* owner_;
    int exceptions_;
  };

  // Takes the lock; fails with kStateUnreadable when the part is broken.
  std::expected<Held, std::string> lock() {
    Held held(*this);
    if (broken_) return std::unexpected(std::string(kStateUnreadable));
    return held;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool broken_ = false;  // read and written under mutex_ only
};

// A question or proposal whose chat runs for connection `session`.
struct RunningChat {
  std::uint64_t session = 0;
  std::uint64_t serial = 0;  // registration order; the latest of a connection is the one reported
  std::shared_ptr<ExchangeMonitor> monitor;
};

struct RunningChats {
  std::vector<RunningChat> chats;
  std::uint64_t next_serial = 0;
};

class AppState;

// The registration of one running chat, from `begin_chat` until it is
// destroyed (or moved from); destroying it removes the entry. One owner.
class ChatRegistration {
 public:
  ChatRegistration(ChatRegistration&& other) noexcept;
  ChatRegistration& operator=(ChatRegistration&&) = delete;
  ~ChatRegistration();
  // The monitor to give the exchange; it stays valid while this lives.
  ExchangeMonitor* monitor() const { return monitor_.get(); }

 private:
  friend class AppState;
  ChatRegistration(AppState& state, std::uint64_t serial, std::shared_ptr<ExchangeMonitor> monitor);
  AppState* state_;
  std::uint64_t serial_;
  std::shared_ptr<ExchangeMonitor> monitor_;
};

// The connection number and a copy of the access code, as `current_session` hands them out.
struct SessionCopy {
  std::uint64_t session = 0;
  WipedText access_code;
};

class AppState {
 public:
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Connection. ---------------------------------------------------------------

  // Ends the current connection: the number grows, the access code is wiped,
  // the slot is cleared. Returns the new number. A broken later part leaves the
  // earlier effects in place.
  std::expected<std::uint64_t, std::string> begin_session();
  // Succeeds when `session` is still the current connection number.
  std::expected<void, std::string> ensure_session(std::uint64_t session);
  // The current number and a copy of the access code; fails when none is stored.
  std::expected<SessionCopy, std::string> current_session();
  // Stores `code` for connection `session` when it is still current (wiping
  // the code it replaces); otherwise wipes `code` and fails.
  std::expected<void, std::string> store_access_code(std::uint64_t session, WipedText code);

  // Proposal slot. --------------------------------------------------------------

  std::expected<Guarded<ProposalSlot>::Held, std::string> lock_slot();
  std::expected<std::uint64_t, std::string> begin_preview();
  std::expected<void, std::string> store_preview(std::uint64_t generation, PreviewSnapshot snapshot);
  std::expected<std::pair<std::uint64_t, PreviewSnapshot>, std::string> begin_generation(std::string_view preview_id);
  std::expected<void, std::string> store_proposal(PendingProposal proposal);
  std::expected<PendingProposal, std::string> claim_pending(std::string_view id);
  std::expected<void, std::string> restore_pending(PendingProposal proposal);
  std::expected<void, std::string> reset_proposals();
  std::expected<std::pair<std::uint64_t, PendingProposal>, std::string> begin_revision_preview(
      std::string_view proposal_id);
  std::expected<void, std::string> store_revision_preview(std::uint64_t generation, RevisionSnapshot snapshot);
  std::expected<std::optional<std::tuple<std::uint64_t, RevisionSnapshot, PendingProposal>>, std::string>
  begin_revision(std::string_view preview_id);
  std::expected<void, std::string> store_revised(PendingProposal revised, std::string_view previous_id);
  std::expected<PendingProposal, std::string> copy_pending(std::string_view id);
  std::expected<void, std::string> replace_pending(std::string_view id, PendingProposal next);

  // Running chats. --------------------------------------------------------------

  // Registers a question or proposal of connection `session` whose chat is
  // about to run; the chat goes through the returned registration's monitor.
  std::expected<ChatRegistration, std::string> begin_chat(std::uint64_t session);
  // The figures of the current connection's latest running chat; nothing when none runs.
  std::expected<std::optional<ExchangeMonitor::Figures>, std::string> chat_progress();
  // The answer text so far of that same chat from byte `from` on; nothing when none runs.
  std::expected<std::optional<ExchangeMonitor::TextPiece>, std::string> chat_text(std::uint64_t from);
  // Aborts every running chat of the current connection; those of other
  // connections, and chats registered later, stay untouched.
  std::expected<void, std::string> cancel_chats();

  // Repository. -----------------------------------------------------------------

  // Replaces the repository opened last.
  std::expected<void, std::string> replace_repository(RepositorySession repository);
  // A copy of the repository opened last; nothing when none is open.
  std::expected<std::optional<RepositorySession>, std::string> repository();

  // Test seam: runs a section on `part` that ends by an exception, as an
  // unexpected fault would, so that the part is broken from now on.
  enum class Part { kConnectionNumber, kAccessCode, kSlot, kRepository };
  void break_part_for_testing(Part part);

 private:
  Guarded<std::uint64_t> session_;
  Guarded<std::optional<WipedText>> access_code_;
  Guarded<ProposalSlot> proposals_;
  Guarded<std::optional<RepositorySession>> repository_;
  Guarded<RunningChats> running_chats_;

  friend class ChatRegistration;
  void end_chat(std::uint64_t serial) noexcept;
  // The monitors of the current connection's running chats, oldest first.
  std::expected<std::vector<std::shared_ptr<ExchangeMonitor>>, std::string> current_monitors();
};

// Succeeds when both lists hold the same paths and contents in the same order,
// byte for byte; otherwise fails with the "files changed since the preview" text.
std::expected<void, std::string> ensure_preview_unchanged(const std::vector<ContextFile>& previewed,
                                                          const std::vector<ContextFile>& reread);

}  // namespace kelvo
