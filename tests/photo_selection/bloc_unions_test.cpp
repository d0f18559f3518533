// The photo-selection events and states: equality, hash, text forms and matching.
#include <gtest/gtest.h>

#include <functional>

#include "features/photo_selection/presentation/bloc/photo_selection_event.h"
#include "features/photo_selection/presentation/bloc/photo_selection_state.h"
#include "support/photo_selection_fixture.h"

namespace tarnovella {
namespace {

using Event = PhotoSelectionEvent;
using State = PhotoSelectionState;

// Without an argument progress stays unset; with one, the pointed-to value is copied, so a
// caller's local can serve several calls. Each call builds its own Data and folder tree, so two
// results compare equal by content and not because they are the same object.
State::Data dataWith(double* progress = nullptr) {
  State::Data data;
  data.project.id = "p1";
  data.rawData = testing::localFolder("root", {testing::localFile("a")});
  if (progress) data.progress = *progress;
  return data;
}

// The two failures built separately from one message are expected to differ, while a copy of the
// first equals it: a failure's equality must not come down to its message. The table's lambdas
// capture these locals by reference, so the locals must stay in scope until the loop has called
// them.
TEST(PhotoSelectionUnions, EqualityHashAndTextForms) {
  const auto ids = [](std::vector<QString> v) { return ReadOnlyList<QString>(std::move(v)); };
  const Failure one = ServerFailure("Failed to get project: gone");
  const Failure same = one;
  const Failure other = ServerFailure("Failed to get project: gone");
  double half = 0.5;
  const struct {
    const char* what;
    std::function<bool()> equal;
    bool expected;
  } cases[] = {
      {"equal ids in other list objects",
       [&] {
         // Each ids call makes a separate list, so this row holds only if the elements are
         // compared.
         return Event(Event::SelectRawFiles{ids({"a", "b"})}) == Event(Event::SelectRawFiles{ids({"a", "b"})});
       },
       true},
      {"the same ids in another order",
       [&] {
         return Event(Event::SelectRawFiles{ids({"a", "b"})}) == Event(Event::SelectRawFiles{ids({"b", "a"})});
       },
       false},
      {"two cases with the same field",
       [&] { return Event(Event::SelectRawFiles{ids({"a"})}) == Event(Event::RemoveFilesFromRaw{ids({"a"})}); }, false},
      {"one failure and its copy", [&] { return State(State::Failed{one}) == State(State::Failed{same}); }, true},
      {"two failures with one message", [&] { return State(State::Failed{one}) == State(State::Failed{other}); },
       false},
      {"a data state differing only in progress", [&] { return State(dataWith()) == State(dataWith(&half)); }, false},
      {"two data states built alike", [&] { return State(dataWith(&half)) == State(dataWith(&half)); }, true},
      {"cases without fields", [&] { return Event(Event::SyncAllFiles{}) == Event(Event::SyncAllFiles{}); }, true},
  };
  // The comparisons run here, not while the table is built. A failed row doesn't stop the loop,
  // and its label tells which one it was.
  for (const auto& c : cases) EXPECT_EQ(c.equal(), c.expected) << c.what;

  const std::hash<Event> eventHash;
  const std::hash<State> stateHash;
  EXPECT_EQ(eventHash(Event::SelectRawFiles{ids({"a", "b"})}), eventHash(Event::SelectRawFiles{ids({"a", "b"})}));
  // Unequal values may legally share a hash, so this asks more than std::hash promises: the order
  // of the ids has to affect the result.
  EXPECT_NE(eventHash(Event::SelectRawFiles{ids({"a", "b"})}), eventHash(Event::SelectRawFiles{ids({"b", "a"})}));
  // Equal values must hash alike, or an unordered container could miss a stored key; the copied
  // failure is equal, so its hash must match too.
  EXPECT_EQ(stateHash(State::Failed{one}), stateHash(State::Failed{same}));
  EXPECT_EQ(stateHash(dataWith(&half)), stateHash(dataWith(&half)));
  EXPECT_EQ(stateHash(State::Initial{}), stateHash(State::Initial{}));
  // Neither case is given any field values here, so the hashes can differ only if the case itself
  // is mixed in.
  EXPECT_NE(stateHash(State::Initial{}), stateHash(State::LoadInProgress{}));

  const struct {
    QString text;
    const char* expected;
  } texts[] = {
      {Event(Event::SelectRawFiles{ids({"a", "b"})}).toString(), "PhotoSelectionEvent.selectRawFiles(fileIds: [a, b])"},
      {Event(Event::AddtoSelectedRawFiles{ids({"a"})}).toString(),
       "PhotoSelectionEvent.addToSelectedRawFiles(fileIds: [a])"},
      {Event(Event::SetIsDropZoneEntered{true}).toString(),
       "PhotoSelectionEvent.setIsDropZoneEntered(isDropzoneEntered: true)"},
      {Event(Event::backToParentRawFolder{}).toString(), "PhotoSelectionEvent.backToParentRawFolder()"},
      {Event(Event::Export{}).toString(), "PhotoSelectionEvent.export()"},
      {Event(Event::OpenCpFolder{"f"}).toString(), "PhotoSelectionEvent.openCpFolder(folderId: f)"},
      {State(State::LoadInProgress{}).toString(), "PhotoSelectionState.loadInProgress()"},
      {State(State::Failed{one}).toString(),
       "PhotoSelectionState.failed(failure: ServerFailure(message: Failed to get project: gone))"},
  };
  // The whole text must match, and it doesn't always follow the C++ spelling:
  // AddtoSelectedRawFiles prints as addToSelectedRawFiles, and Export as export.
  for (const auto& t : texts) EXPECT_EQ(t.text, QString::fromUtf8(t.expected));
  // The text is checked in three pieces, which leaves the rest of the nested project and folder
  // texts free to change. The order of the state's own fields stays fixed.
  const QString dataText = State(dataWith(&half)).toString();
  EXPECT_TRUE(
      dataText.startsWith("PhotoSelectionState.data(isDropZoneEntered: false, project: "
                          "PhotoSelectionProjectModel(id: p1, "))
      << dataText.toStdString();
  // Unset optionals print as null and an empty list as [], while the 0.5 comes from half.
  EXPECT_TRUE(
      dataText.contains(", selectedFileIds: [], isLoading: false, loadingLabel: null, clearExportFolder: false, "
                        "exporting: false, exportSuccess: null, progress: 0.5, rawData: LocalObjectModel(id: "
                        "root, "))
      << dataText.toStdString();
  // The last two brackets close FilesOnDisk and then the state, so a field printed after onDisk
  // would fail here.
  EXPECT_TRUE(dataText.endsWith(
      ", cpData: null, estimatedTimeRemaining: null, totalFilesToCompress: 0, "
      "compressedFiles: 0, totalFilesToUpload: 0, uploadedFiles: 0, skippedFiles: 0, "
      "currentFileBeingProcessed: null, cloudOutage: null, exportedFiles: 0, exportLeftOut: [], exportError: null, "
      "exportNotTried: 0, missingProjectFolder: null, missingFiles: 0, onDisk: FilesOnDisk(0 paths, 0 missing))"))
      << dataText.toStdString();
}

TEST(PhotoSelectionUnions, MaybeWhenTakesTheFallbackForEveryCaseButData) {
  const auto label = [](const State& state) {
    // Both branches return a QString; the id is copied out, so the label doesn't depend on the
    // state living on.
    return state.maybeWhen([](const State::Data& d) { return d.project.id; },
                           orElse([] { return QStringLiteral("fallback"); }));
  };
  EXPECT_EQ(label(dataWith()), "p1");
  // The cases are listed by hand, so a new one is covered only once it is added here.
  for (const State& state :
       {State(State::Initial{}), State(State::LoadInProgress{}), State(State::Failed{Failure("x")})}) {
    EXPECT_EQ(label(state), "fallback") << state.toString().toStdString();
  }
}

}  // namespace
}  // namespace tarnovella
