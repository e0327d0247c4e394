// The desktop back end's shared state: each method takes its parts' locks in
// order for one short check-and-update, and an exception that escapes while a
// lock is held marks that part broken instead of leaving it half-changed.
#include "app/app_state.h"

#include <stdexcept>

#include "proposal/revision.h"

namespace kelvo {
namespace {

// Each of these messages is returned as the error text of a refused call; kSessionEnded comes back
// whenever the caller's connection number is no longer the current one.
constexpr std::string_view kSessionEnded = "この接続は終了しました。接続し直してください";
constexpr std::string_view kNotConnected = "先にゲートウェイへ接続してください";
constexpr std::string_view kSuperseded = "新しい操作が始まったため、この変更案は失効しました";
constexpr std::string_view kPreviewFirst = "送信内容を先に確認してください";
constexpr std::string_view kPreviewUpdated = "送信内容が更新されました。確認し直してください";
constexpr std::string_view kNothingPending = "承認できる変更案がありません";
constexpr std::string_view kProposalUpdated = "変更案が更新されました。差分を確認し直してください";

// Converts to any std::expected<T, std::string>, so one helper serves every return type below.
std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

// Runs one method body. An exception that escapes it has already marked the
// parts whose locks it held (their Held destructors saw it unwind); the caller
// gets the broken-state message instead of the exception.
template <typename F>
auto guarded(F&& body) -> decltype(body()) {
  // The body's return type is kept, so each wrapper returns either what its lambda built or, on an
  // exception, the error case.
  try {
    return body();
  } catch (...) {
    // Any exception type ends up here, not only those raised while a lock was held, and the caller
    // cannot tell which part broke from this message alone.
    return fail(kStateUnreadable);
  }
}

}  // namespace

// ProposalSlot --------------------------------------------------------------------

std::uint64_t ProposalSlot::begin_preview() {
  // reset() bumps the generation and clears preview, pending and revision, so any preview,
  // proposal or revision still being built under an older number is refused with kSuperseded when
  // it tries to store.
  reset();
  return generation;
}

std::expected<void, std::string> ProposalSlot::store_preview(std::uint64_t at, PreviewSnapshot snapshot) {
  // Example: begin_preview returns 5, a second begin_preview moves the slot to 6, and the first
  // caller's store_preview(5, ...) fails here.
  if (at != generation) return fail(kSuperseded);
  preview = std::move(snapshot);
  return {};
}

std::expected<std::pair<std::uint64_t, PreviewSnapshot>, std::string> ProposalSlot::begin_generation(
    std::string_view preview_id) {
  // The bump and the drop of the pending proposal happen before the checks, so even a refused call
  // invalidates the previous proposal and any generation still running.
  ++generation;
  pending.reset();
  if (!preview) return fail(kPreviewFirst);
  if (preview->id != preview_id) return fail(kPreviewUpdated);
  // The preview is copied, not taken: it stays stored until store_proposal clears it, so a retry
  // with the same preview id can start again.
  return std::pair{generation, *preview};
}

std::expected<void, std::string> ProposalSlot::store_proposal(PendingProposal proposal) {
  // The proposal must carry the exact number begin_generation handed out; any reset, begin_preview
  // or later begin_generation in between makes it stale.
  if (proposal.generation != generation) return fail(kSuperseded);
  // The preview is consumed here, so the next begin_generation fails with kPreviewFirst until a
  // new preview is stored.
  preview.reset();
  pending = std::move(proposal);
  return {};
}

std::expected<PendingProposal, std::string> ProposalSlot::claim_pending(std::string_view id) {
  if (!pending) return fail(kNothingPending);
  if (pending->id != id) return fail(kProposalUpdated);
  // Claiming empties the slot, so a second claim of the same id gets kNothingPending;
  // restore_pending is the way to put it back.
  PendingProposal taken = std::move(*pending);
  pending.reset();
  return taken;
}

void ProposalSlot::restore_pending(PendingProposal proposal) {
  // Dropped without an error when a newer generation has started or another proposal already fills
  // the slot. Example: claimed at generation 7, then begin_preview moves to 8, and the restore
  // does nothing.
  if (proposal.generation == generation && !pending) pending = std::move(proposal);
}

// Unlike claim_pending, this leaves the stored proposal in place.
std::expected<PendingProposal, std::string> ProposalSlot::copy_pending(std::string_view id) const {
  if (!pending) return fail(kNothingPending);
  if (pending->id != id) return fail(kProposalUpdated);
  return *pending;
}

std::expected<void, std::string> ProposalSlot::replace_pending(std::string_view id, PendingProposal next) {
  if (!pending) return fail(kNothingPending);
  if (pending->id != id) return fail(kProposalUpdated);
  // The replacement keeps the stored generation, whatever `next` carried, so later checks that
  // compare generations still match it.
  next.generation = pending->generation;
  pending = std::move(next);
  return {};
}

// Also used by begin_preview, begin_session and reset_proposals.
void ProposalSlot::reset() {
  ++generation;
  preview.reset();
  pending.reset();
  revision.reset();
}

std::expected<std::pair<std::uint64_t, PendingProposal>, std::string> ProposalSlot::begin_revision_preview(
    std::string_view proposal_id) {
  // Refuses when no proposal is stored, when the id differs from the stored one, or once the
  // stored revision count has reached kMaxRevisions.
  if (!pending) return fail(kNothingPending);
  if (pending->id != proposal_id) return fail(kProposalUpdated);
  if (pending->revisions >= kMaxRevisions) return fail(kTooManyRevisions);
  // The stored proposal is stamped with the new number, so it stays current while any work started
  // under an earlier number is now stale.
  pending->generation = ++generation;
  return std::pair{generation, *pending};
}

std::expected<void, std::string> ProposalSlot::store_revision_preview(std::uint64_t at, RevisionSnapshot snapshot) {
  // The snapshot is kept only if no newer generation started and the same proposal is still
  // pending; otherwise everything is reported as superseded.
  if (at != generation || !pending || pending->id != snapshot.proposal_id) return fail(kSuperseded);
  revision = std::move(snapshot);
  return {};
}

std::expected<std::optional<std::tuple<std::uint64_t, RevisionSnapshot, PendingProposal>>, std::string>
ProposalSlot::begin_revision(std::string_view preview_id) {
  // No stored revision preview is not an error: the call succeeds with an empty optional and
  // changes nothing.
  if (!revision) return std::nullopt;
  if (revision->id != preview_id) return fail(kPreviewUpdated);
  if (!pending || pending->id != revision->proposal_id) return fail(kSuperseded);
  // Bumped as in begin_revision_preview; the caller gets copies of both the snapshot and the
  // proposal.
  pending->generation = ++generation;
  return std::tuple{generation, *revision, *pending};
}

std::expected<void, std::string> ProposalSlot::store_revised(PendingProposal revised, std::string_view previous_id) {
  // Succeeds only if nothing started since begin_revision and the pending proposal is still the
  // one that was revised; success also clears the revision preview.
  if (revised.generation != generation || !pending || pending->id != previous_id) return fail(kSuperseded);
  pending = std::move(revised);
  revision.reset();
  return {};
}

// AppState: connection ------------------------------------------------------------

std::expected<std::uint64_t, std::string> AppState::begin_session() {
  // Locks are taken as session number, then access code, then slot, the same relative order used
  // by current_session, store_access_code and current_monitors.
  return guarded([&]() -> std::expected<std::uint64_t, std::string> {
    auto session = session_.lock();
    if (!session) return std::unexpected(session.error());
    // From now on only this number passes ensure_session and store_access_code.
    const std::uint64_t number = ++**session;
    auto code = access_code_.lock();
    if (!code) return std::unexpected(code.error());
    (*code)->reset();  // the WipedText wipes its buffer as it goes
    // Resetting the slot here makes proposals and previews from the previous connection stale.
    auto slot = proposals_.lock();
    if (!slot) return std::unexpected(slot.error());
    (*slot)->reset();
    return number;
  });
}

std::expected<void, std::string> AppState::ensure_session(std::uint64_t number) {
  return guarded([&]() -> std::expected<void, std::string> {
    auto session = session_.lock();
    if (!session) return std::unexpected(session.error());
    // Only the most recent number from begin_session passes.
    if (**session != number) return fail(kSessionEnded);
    return {};
  });
}

std::expected<SessionCopy, std::string> AppState::current_session() {
  return guarded([&]() -> std::expected<SessionCopy, std::string> {
    auto session = session_.lock();
    if (!session) return std::unexpected(session.error());
    auto code = access_code_.lock();
    if (!code) return std::unexpected(code.error());
    // The stored code is an optional; with none stored the caller is told to connect first.
    // clone() gives the caller its own copy while the stored one stays.
    if (!**code) return fail(kNotConnected);
    return SessionCopy{**session, (**code)->clone()};
  });
}

std::expected<void, std::string> AppState::store_access_code(std::uint64_t number, WipedText given) {
  // `given` dies (and is wiped) at the end of this call unless it was stored.
  return guarded([&]() -> std::expected<void, std::string> {
    auto session = session_.lock();
    if (!session) return std::unexpected(session.error());
    // A stale number leaves the stored code untouched.
    if (**session != number) return fail(kSessionEnded);
    auto code = access_code_.lock();
    if (!code) return std::unexpected(code.error());
    **code = std::move(given);
    return {};
  });
}

// AppState: proposal slot ---------------------------------------------------------

std::expected<Guarded<ProposalSlot>::Held, std::string> AppState::lock_slot() { return proposals_.lock(); }

std::expected<std::uint64_t, std::string> AppState::begin_preview() {
  return guarded([&]() -> std::expected<std::uint64_t, std::string> {
    // Each slot wrapper below takes only the slot lock and passes the slot method's own refusal
    // through unchanged.
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->begin_preview();
  });
}

std::expected<void, std::string> AppState::store_preview(std::uint64_t generation, PreviewSnapshot snapshot) {
  return guarded([&]() -> std::expected<void, std::string> {
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->store_preview(generation, std::move(snapshot));
  });
}

std::expected<std::pair<std::uint64_t, PreviewSnapshot>, std::string> AppState::begin_generation(
    std::string_view preview_id) {
  return guarded([&]() -> std::expected<std::pair<std::uint64_t, PreviewSnapshot>, std::string> {
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->begin_generation(preview_id);
  });
}

std::expected<void, std::string> AppState::store_proposal(PendingProposal proposal) {
  return guarded([&]() -> std::expected<void, std::string> {
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->store_proposal(std::move(proposal));
  });
}

std::expected<PendingProposal, std::string> AppState::claim_pending(std::string_view id) {
  return guarded([&]() -> std::expected<PendingProposal, std::string> {
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->claim_pending(id);
  });
}

std::expected<void, std::string> AppState::restore_pending(PendingProposal proposal) {
  return guarded([&]() -> std::expected<void, std::string> {
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    (*slot)->restore_pending(std::move(proposal));
    // restore_pending never reports whether the proposal was actually put back.
    return {};
  });
}

std::expected<PendingProposal, std::string> AppState::copy_pending(std::string_view id) {
  return guarded([&]() -> std::expected<PendingProposal, std::string> {
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->copy_pending(id);
  });
}

std::expected<void, std::string> AppState::replace_pending(std::string_view id, PendingProposal next) {
  return guarded([&]() -> std::expected<void, std::string> {
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->replace_pending(id, std::move(next));
  });
}

std::expected<void, std::string> AppState::reset_proposals() {
  return guarded([&]() -> std::expected<void, std::string> {
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    (*slot)->reset();
    return {};
  });
}

std::expected<std::pair<std::uint64_t, PendingProposal>, std::string> AppState::begin_revision_preview(
    std::string_view proposal_id) {
  return guarded([&]() -> std::expected<std::pair<std::uint64_t, PendingProposal>, std::string> {
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->begin_revision_preview(proposal_id);
  });
}

std::expected<void, std::string> AppState::store_revision_preview(std::uint64_t generation, RevisionSnapshot snapshot) {
  return guarded([&]() -> std::expected<void, std::string> {
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->store_revision_preview(generation, std::move(snapshot));
  });
}

std::expected<std::optional<std::tuple<std::uint64_t, RevisionSnapshot, PendingProposal>>, std::string>
AppState::begin_revision(std::string_view preview_id) {
  using Result = std::expected<std::optional<std::tuple<std::uint64_t, RevisionSnapshot, PendingProposal>>, std::string>;
  return guarded([&]() -> Result {
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->begin_revision(preview_id);
  });
}

std::expected<void, std::string> AppState::store_revised(PendingProposal revised, std::string_view previous_id) {
  return guarded([&]() -> std::expected<void, std::string> {
    auto slot = lock_slot();
    if (!slot) return std::unexpected(slot.error());
    return (*slot)->store_revised(std::move(revised), previous_id);
  });
}

// AppState: repository ------------------------------------------------------------

std::expected<void, std::string> AppState::replace_repository(RepositorySession repository) {
  return guarded([&]() -> std::expected<void, std::string> {
    // Replaces whatever repository was stored before.
    auto held = repository_.lock();
    if (!held) return std::unexpected(held.error());
    **held = std::move(repository);
    return {};
  });
}

std::expected<std::optional<RepositorySession>, std::string> AppState::repository() {
  return guarded([&]() -> std::expected<std::optional<RepositorySession>, std::string> {
    auto held = repository_.lock();
    if (!held) return std::unexpected(held.error());
    // Returns a copy of the stored optional, which is empty when no repository is stored.
    return **held;
  });
}

// AppState: running chats ----------------------------------------------------------

ChatRegistration::ChatRegistration(AppState& state, std::uint64_t serial, std::shared_ptr<ExchangeMonitor> monitor)
    : state_(&state), serial_(serial), monitor_(std::move(monitor)) {}

// The moved-from object's state_ becomes null, so only the surviving registration calls end_chat
// in its destructor.
ChatRegistration::ChatRegistration(ChatRegistration&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), serial_(other.serial_), monitor_(std::move(other.monitor_)) {}

ChatRegistration::~ChatRegistration() {
  // Unregisters by serial when a registration is destroyed; end_chat is noexcept, so this
  // destructor does not throw.
  if (state_ != nullptr) state_->end_chat(serial_);
}

std::expected<ChatRegistration, std::string> AppState::begin_chat(std::uint64_t session) {
  return guarded([&]() -> std::expected<ChatRegistration, std::string> {
    auto held = running_chats_.lock();
    if (!held) return std::unexpected(held.error());
    // The monitor is shared: one reference sits in the list for current_monitors, the other
    // travels with the registration.
    auto monitor = std::make_shared<ExchangeMonitor>();
    const std::uint64_t serial = ++(*held)->next_serial;
    (*held)->chats.push_back(RunningChat{session, serial, monitor});
    return ChatRegistration(*this, serial, std::move(monitor));
  });
}

// Called from a destructor, so every failure is swallowed; if the lock fails or throws, the entry
// stays in the list.
void AppState::end_chat(std::uint64_t serial) noexcept {
  try {
    auto held = running_chats_.lock();
    if (!held) return;  // a broken list has nothing left to report
    // Removes every entry with this serial.
    std::erase_if((*held)->chats, [serial](const RunningChat& chat) { return chat.serial == serial; });
  } catch (...) {
  }
}

// Collects only the chats registered under the current connection number, in registration order.
std::expected<std::vector<std::shared_ptr<ExchangeMonitor>>, std::string> AppState::current_monitors() {
  return guarded([&]() -> std::expected<std::vector<std::shared_ptr<ExchangeMonitor>>, std::string> {
    auto session = session_.lock();
    if (!session) return std::unexpected(session.error());
    auto held = running_chats_.lock();
    if (!held) return std::unexpected(held.error());
    std::vector<std::shared_ptr<ExchangeMonitor>> monitors;
    for (const RunningChat& chat : (*held)->chats) {
      if (chat.session == **session) monitors.push_back(chat.monitor);
    }
    return monitors;
  });
}

std::expected<std::optional<ExchangeMonitor::Figures>, std::string> AppState::chat_progress() {
  // Reports on the last chat in that order, that is, the most recently registered one for this
  // connection; no running chat gives an empty optional.
  auto monitors = current_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  if (monitors->empty()) return std::nullopt;
  return monitors->back()->figures();
}

std::expected<std::optional<ExchangeMonitor::TextPiece>, std::string> AppState::chat_text(std::uint64_t from) {
  auto monitors = current_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  if (monitors->empty()) return std::nullopt;
  // `from` is passed to the monitor unchanged.
  return monitors->back()->answer_text(from);
}

// Aborts every monitor of the current connection, not only the last one.
std::expected<void, std::string> AppState::cancel_chats() {
  // The monitors are copied out first: an abort wakes a transfer, which is
  // not done under a lock.
  auto monitors = current_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  for (const auto& monitor : *monitors) monitor->abort();
  return {};
}

void AppState::break_part_for_testing(Part part) {
  // Locks the part and throws while the Held object is alive, so its destructor sees the unwinding
  // and marks the part broken; the catch keeps the exception from reaching the test.
  const auto fault = [](auto& guarded_part) {
    try {
      auto held = guarded_part.lock();
      throw std::runtime_error("fault injected by a test");
    } catch (const std::runtime_error&) {
    }
  };
  // The running-chat list has no case here and cannot be broken this way.
  switch (part) {
    case Part::kConnectionNumber: fault(session_); break;
    case Part::kAccessCode: fault(access_code_); break;
    case Part::kSlot: fault(proposals_); break;
    case Part::kRepository: fault(repository_); break;
  }
}

// Delegates entirely to ensure_files_unchanged, comparing the previewed files with a fresh read.
std::expected<void, std::string> ensure_preview_unchanged(const std::vector<ContextFile>& previewed,
                                                          const std::vector<ContextFile>& reread) {
  return ensure_files_unchanged(previewed, reread);
}

}  // namespace kelvo
