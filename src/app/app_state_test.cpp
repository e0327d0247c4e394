// Tests of the shared state: stale connection numbers and generations are
// refused, the proposal slot is claimed once, and a broken part fails only
// its own users.
#include "app/app_state.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

// The error texts the tests expect. Each one is compared byte for byte with what AppState returns,
// so a change of wording in AppState must be made here too.
constexpr std::string_view kSessionEnded = "この接続は終了しました。接続し直してください";
constexpr std::string_view kNotConnected = "先にゲートウェイへ接続してください";
constexpr std::string_view kSuperseded = "新しい操作が始まったため、この変更案は失効しました";
constexpr std::string_view kPreviewFirst = "送信内容を先に確認してください";
constexpr std::string_view kPreviewUpdated = "送信内容が更新されました。確認し直してください";
constexpr std::string_view kNothingPending = "承認できる変更案がありません";
constexpr std::string_view kProposalUpdated = "変更案が更新されました。差分を確認し直してください";
constexpr std::string_view kFilesChanged = "確認後にファイルが変更されました。送信内容を確認し直してください";
// Spelled out again rather than taken from kStateUnreadable, so a change of the header's message
// makes the broken-part tests fail.
constexpr std::string_view kBroken = "アプリの内部状態を読めません";

// Path and contents are fixed and only the id varies, so a test can compare stored files against
// snapshot with any id.
PreviewSnapshot snapshot(std::string id) {
  return PreviewSnapshot{std::move(id), "/repo", "abc", {"a.txt"}, {ContextFile{"a.txt", "hello\n"}}};
}

// Only the fields up to the generation are set; task, paths and sent stay empty and revisions
// zero, which no test here reads.
PendingProposal proposal(std::string id, std::uint64_t generation) {
  return PendingProposal{std::move(id), "/repo", "abc", ValidatedProposal{"summary", "diff", {}}, generation};
}

// Stores a preview with id `id` and returns the generation it was stored under.
std::uint64_t store_preview(AppState& state, std::string id) {
  // begin_preview clears the slot and grows the generation, so the preview is stored under the
  // generation just begun.
  auto generation = state.begin_preview();
  EXPECT_TRUE(generation);
  EXPECT_TRUE(state.store_preview(*generation, snapshot(std::move(id))));
  return *generation;
}

// Stores a preview and a proposal made from it; returns the proposal's generation.
std::uint64_t store_pending(AppState& state, std::string id) {
  // The preview id is fixed; only the proposal's id comes from the caller. begin_generation keeps
  // the preview until store_proposal puts the proposal in its place.
  store_preview(state, "preview-1");
  auto begun = state.begin_generation("preview-1");
  EXPECT_TRUE(begun);
  EXPECT_TRUE(state.store_proposal(proposal(std::move(id), begun->first)));
  // This is begin_generation's generation, one above the preview's: for example preview at 1,
  // proposal at 2.
  return begun->first;
}

struct SlotView {
  bool preview;
  bool pending;
  std::uint64_t generation;
};

// The Held from lock_slot is destroyed on return, so the slot's std::mutex is free again before
// the test calls other AppState methods; it is not recursive, so holding it would deadlock.
SlotView slot_of(AppState& state) {
  auto slot = state.lock_slot();
  EXPECT_TRUE(slot);
  return {(*slot)->preview.has_value(), (*slot)->pending.has_value(), (*slot)->generation};
}

// Number zero counts as current before any connection, yet no code is stored, so current_session
// still fails.
TEST(AppStateConnection, StartsDisconnectedWithNumberZero) {
  AppState state;
  EXPECT_TRUE(state.ensure_session(0));
  EXPECT_EQ(state.current_session().error(), kNotConnected);
}

// The first begin_session grows the number from 0 to 1.
TEST(AppStateConnection, FirstConnectYieldsOneAndStoresTheCode) {
  AppState state;
  auto session = state.begin_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(*session, 1u);
  EXPECT_EQ(state.current_session().error(), kNotConnected);  // disconnected until the code is stored
  ASSERT_TRUE(state.store_access_code(1, WipedText(" code ")));
  auto current = state.current_session();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->session, 1u);
  // Leading and trailing spaces are kept: the code is stored as given, not trimmed.
  EXPECT_EQ(current->access_code.view(), " code ");
}

// Trace: begin_preview gives 1, begin_generation 2, the proposal is stored at 2, and
// begin_session's clearing adds exactly one more, to 3.
TEST(AppStateConnection, BeginSessionEndsTheConnectionAndClearsTheSlot) {
  AppState state;
  ASSERT_TRUE(state.store_access_code(*state.begin_session(), WipedText("code")));
  const auto generation = store_pending(state, "p");
  auto session = state.begin_session();
  EXPECT_EQ(*session, 2u);
  EXPECT_EQ(state.current_session().error(), kNotConnected);
  const auto slot = slot_of(state);
  EXPECT_FALSE(slot.preview);
  EXPECT_FALSE(slot.pending);
  EXPECT_EQ(slot.generation, generation + 1);
  EXPECT_EQ(state.ensure_session(1).error(), kSessionEnded);
  EXPECT_TRUE(state.ensure_session(2));
}

// first is 1 and second is 2. A store for 1 is refused both before and after the code for 2 is
// stored, and a refused store leaves the current code in place.
TEST(AppStateConnection, StaleStoreOfTheCodeIsRefusedAndKeepsTheCurrentState) {
  AppState state;
  const auto first = *state.begin_session();
  const auto second = *state.begin_session();
  EXPECT_EQ(state.store_access_code(first, WipedText("old")).error(), kSessionEnded);
  EXPECT_EQ(state.current_session().error(), kNotConnected);
  ASSERT_TRUE(state.store_access_code(second, WipedText("new")));
  EXPECT_EQ(state.store_access_code(first, WipedText("old")).error(), kSessionEnded);
  EXPECT_EQ(state.current_session()->access_code.view(), "new");
}

// current_session hands out its own WipedText, so when begin_session wipes the stored code the
// copy still reads "code".
TEST(AppStateConnection, CopiesOfTheCodeAreIndependent) {
  AppState state;
  ASSERT_TRUE(state.store_access_code(*state.begin_session(), WipedText("code")));
  auto copy = state.current_session();
  ASSERT_TRUE(copy);
  ASSERT_TRUE(state.begin_session());
  EXPECT_EQ(copy->access_code.view(), "code");  // the copy outlives the stored code
}

// Each begin_preview grows the generation by one. A stale store is dropped rather than applied.
TEST(AppStateSlot, PreviewIsStoredOnlyForTheCurrentGeneration) {
  AppState state;
  const auto first = *state.begin_preview();
  const auto second = *state.begin_preview();
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(state.store_preview(first, snapshot("old")).error(), kSuperseded);
  EXPECT_FALSE(slot_of(state).preview);  // as the later operation left it
  ASSERT_TRUE(state.store_preview(second, snapshot("new")));
  EXPECT_TRUE(slot_of(state).preview);
}

// store_proposal already removed the preview, so begin_generation fails. It still drops the
// pending proposal and grows the generation.
TEST(AppStateSlot, BeginGenerationWithoutPreviewFailsAndStillDropsThePending) {
  AppState state;
  const auto generation = store_pending(state, "p");
  auto begun = state.begin_generation("preview-1");
  EXPECT_EQ(begun.error(), kPreviewFirst);  // the preview went when the proposal was stored
  const auto slot = slot_of(state);
  EXPECT_FALSE(slot.pending);
  EXPECT_EQ(slot.generation, generation + 1);
}

// A refused id still grows the generation. Trace: preview at g, two refusals give g+2, the
// accepted call gives g+3.
TEST(AppStateSlot, BeginGenerationWithAnotherIdFailsAndKeepsThePreview) {
  AppState state;
  const auto generation = store_preview(state, "preview-1");
  EXPECT_EQ(state.begin_generation("preview-0").error(), kPreviewUpdated);
  EXPECT_EQ(state.begin_generation("PREVIEW-1").error(), kPreviewUpdated);  // exact, no case folding
  const auto slot = slot_of(state);
  EXPECT_TRUE(slot.preview);
  EXPECT_EQ(slot.generation, generation + 2);
  auto begun = state.begin_generation("preview-1");
  ASSERT_TRUE(begun);
  EXPECT_EQ(begun->first, generation + 3);
  EXPECT_EQ(begun->second.id, "preview-1");
  EXPECT_EQ(begun->second.files, snapshot("x").files);
  EXPECT_TRUE(slot_of(state).preview);  // the preview stays while the proposal is generated
}

// older is g+1 and newer g+2. Storing under older is refused and the preview stays, so the newer
// run can still store its proposal.
TEST(AppStateSlot, ProposalIsStoredOnlyForTheCurrentGenerationAndReplacesThePreview) {
  AppState state;
  store_preview(state, "preview-1");
  const auto older = state.begin_generation("preview-1")->first;
  const auto newer = state.begin_generation("preview-1")->first;
  EXPECT_EQ(state.store_proposal(proposal("p-old", older)).error(), kSuperseded);
  EXPECT_FALSE(slot_of(state).pending);
  EXPECT_TRUE(slot_of(state).preview);
  ASSERT_TRUE(state.store_proposal(proposal("p-new", newer)));
  const auto slot = slot_of(state);
  EXPECT_FALSE(slot.preview);
  EXPECT_TRUE(slot.pending);
}

// A wrong id leaves the proposal pending. After one successful claim the slot is empty, so the
// same id then finds nothing.
TEST(AppStateSlot, ClaimPendingChecksTheIdAndTakesTheProposalOnce) {
  AppState state;
  store_pending(state, "p-1");
  EXPECT_EQ(state.claim_pending("p-2").error(), kProposalUpdated);
  EXPECT_TRUE(slot_of(state).pending);  // put back after a wrong id
  auto claimed = state.claim_pending("p-1");
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->id, "p-1");
  EXPECT_FALSE(slot_of(state).pending);
  EXPECT_EQ(state.claim_pending("p-1").error(), kNothingPending);
}

// Three cases. With the generation unchanged the proposal comes back. After reset_proposals, or
// after a new preview began, the generation has grown and the proposal is dropped.
TEST(AppStateSlot, RestorePendingPutsBackOnlyWhenNothingNewerBegan) {
  {
    AppState state;
    store_pending(state, "p");
    auto claimed = state.claim_pending("p");
    ASSERT_TRUE(state.restore_pending(std::move(*claimed)));
    EXPECT_TRUE(slot_of(state).pending);
    EXPECT_TRUE(state.claim_pending("p"));
  }
  {
    AppState state;
    store_pending(state, "p");
    auto claimed = state.claim_pending("p");
    ASSERT_TRUE(state.reset_proposals());
    // restore_pending reports success even when it drops the proposal; only a broken slot makes it
    // fail.
    ASSERT_TRUE(state.restore_pending(std::move(*claimed)));
    EXPECT_FALSE(slot_of(state).pending);
    EXPECT_FALSE(slot_of(state).preview);
  }
  {
    // store_preview here begins a new generation, so the restored proposal is dropped while the
    // new preview stays.
    AppState state;  // a new preview began while the approval ran
    store_pending(state, "p");
    auto claimed = state.claim_pending("p");
    store_preview(state, "preview-2");
    ASSERT_TRUE(state.restore_pending(std::move(*claimed)));
    EXPECT_FALSE(slot_of(state).pending);
    EXPECT_TRUE(slot_of(state).preview);
  }
}

TEST(AppStateSlot, RestorePendingNeverOverwritesAPendingProposal) {
  AppState state;
  const auto generation = store_pending(state, "p");
  // The generation matches, but "p" is still pending, so "other" is dropped and "p" can still be
  // claimed.
  ASSERT_TRUE(state.restore_pending(proposal("other", generation)));
  EXPECT_EQ(state.claim_pending("p")->id, "p");
}

TEST(AppStateSlot, ResetClearsAndGrows) {
  AppState state;
  const auto generation = store_preview(state, "x");
  ASSERT_TRUE(state.reset_proposals());
  const auto slot = slot_of(state);
  EXPECT_FALSE(slot.preview);
  EXPECT_EQ(slot.generation, generation + 1);
}

TEST(AppStateRepository, ReplaceAndCopy) {
  AppState state;
  EXPECT_FALSE(state.repository()->has_value());
  // The second call replaces the first; only the repository opened last is kept.
  ASSERT_TRUE(state.replace_repository({"/one", "1111"}));
  ASSERT_TRUE(state.replace_repository({"/two", "2222"}));
  auto copy = state.repository();
  ASSERT_TRUE(copy && *copy);
  EXPECT_EQ((*copy)->root, "/two");
  EXPECT_EQ((*copy)->head, "2222");
}

// With the slot broken, every slot method fails while the connection and repository parts keep
// working.
TEST(AppStateBroken, ABrokenSlotFailsItsUsersAndSparesTheOthers) {
  AppState state;
  ASSERT_TRUE(state.store_access_code(*state.begin_session(), WipedText("code")));
  state.break_part_for_testing(AppState::Part::kSlot);
  EXPECT_EQ(state.begin_preview().error(), kBroken);
  EXPECT_EQ(state.reset_proposals().error(), kBroken);
  EXPECT_EQ(state.claim_pending("x").error(), kBroken);
  EXPECT_EQ(state.restore_pending(proposal("x", 0)).error(), kBroken);
  EXPECT_EQ(state.lock_slot().error(), kBroken);
  EXPECT_TRUE(state.current_session());
  EXPECT_TRUE(state.replace_repository({"/r", "h"}));
  // begin_session grows the number and wipes the code before it reaches the slot.
  EXPECT_EQ(state.begin_session().error(), kBroken);
  // begin_session moved the number from 1 to 2 and wiped the code before it failed on the slot.
  // Those effects stay, so 2 is current and no code is stored.
  EXPECT_TRUE(state.ensure_session(2));
  EXPECT_EQ(state.current_session().error(), kNotConnected);
}

// begin_session takes the number's lock first, so the number grows to 1 before the broken access
// code stops it. The slot is never reached and stays usable.
TEST(AppStateBroken, ABrokenAccessCodeStopsBeginSessionAfterTheNumber) {
  AppState state;
  store_preview(state, "p");
  state.break_part_for_testing(AppState::Part::kAccessCode);
  EXPECT_EQ(state.begin_session().error(), kBroken);
  EXPECT_TRUE(state.ensure_session(1));       // the number grew all the same
  EXPECT_TRUE(slot_of(state).preview);        // the slot was not reached
  EXPECT_EQ(state.current_session().error(), kBroken);
  EXPECT_EQ(state.store_access_code(1, WipedText("c")).error(), kBroken);
  EXPECT_TRUE(state.begin_preview());
}

// Each connection method starts with the number's lock, so all four fail, even ensure_session(0)
// on a never-connected state. The slot and repository do not depend on it.
TEST(AppStateBroken, ABrokenConnectionNumberFailsEveryConnectionMethod) {
  AppState state;
  state.break_part_for_testing(AppState::Part::kConnectionNumber);
  EXPECT_EQ(state.begin_session().error(), kBroken);
  EXPECT_EQ(state.ensure_session(0).error(), kBroken);
  EXPECT_EQ(state.current_session().error(), kBroken);
  EXPECT_EQ(state.store_access_code(0, WipedText("c")).error(), kBroken);
  EXPECT_TRUE(state.begin_preview());
  EXPECT_TRUE(state.repository());
}

// The repository lock is never held with another, so its breakage does not reach begin_session or
// the slot.
TEST(AppStateBroken, ABrokenRepositorySparesTheSlot) {
  AppState state;
  state.break_part_for_testing(AppState::Part::kRepository);
  EXPECT_EQ(state.repository().error(), kBroken);
  EXPECT_EQ(state.replace_repository({"/r", "h"}).error(), kBroken);
  EXPECT_TRUE(state.reset_proposals());
  EXPECT_TRUE(state.begin_session());
}

TEST(AppStateBroken, AnExceptionInsideNestedLocksBreaksEveryHeldPart) {
  AppState state;
  // begin_session holds all three connection-side locks at its end; an
  // exception thrown while they are held must mark each of them.
  Guarded<int> outer;
  Guarded<int> inner;
  try {
    // Both Held objects are alive when the exception leaves the block. Each destructor sees
    // std::uncaught_exceptions() one above what it recorded on construction, so each marks its own
    // Guarded broken.
    auto a = outer.lock();
    auto b = inner.lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(outer.lock().error(), kBroken);
  EXPECT_EQ(inner.lock().error(), kBroken);
  // A Held destroyed without an exception leaves the part usable, and the value written through it
  // is still there under the next lock.
  Guarded<int> untouched;
  {
    auto held = untouched.lock();
    ASSERT_TRUE(held);
    **held = 5;
  }
  EXPECT_EQ(**untouched.lock(), 5);
}

TEST(EnsurePreviewUnchanged, ComparesCountOrderPathAndContentExactly) {
  const std::vector<ContextFile> files{{"a", "one"}, {"b", "two"}};
  // Two empty lists count as unchanged.
  EXPECT_TRUE(ensure_preview_unchanged({}, {}));
  EXPECT_TRUE(ensure_preview_unchanged(files, files));
  // The five cases differ in turn by content case, order, a missing file, a duplicate file and
  // path case. Each alone is enough to be refused.
  const std::vector<std::vector<ContextFile>> different{
      {{"a", "one"}, {"b", "twO"}},
      {{"b", "two"}, {"a", "one"}},
      {{"a", "one"}},
      {{"a", "one"}, {"b", "two"}, {"b", "two"}},
      {{"a", "one"}, {"B", "two"}},
  };
  for (const auto& reread : different) EXPECT_EQ(ensure_preview_unchanged(files, reread).error(), kFilesChanged);
}

}  // namespace
}  // namespace kelvo
