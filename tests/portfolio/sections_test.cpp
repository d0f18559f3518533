// The services, testimonials and social links sections inside the editor, over the real state holder and
// store: what they store, what their cards show, and what they do when no portfolio is there to change.
#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTest>

#include <functional>

#include "features/portfolio/presentation/widgets/portfolio_section.h"
#include "features/portfolio/presentation/widgets/portfolio_ui.h"
#include "features/portfolio/presentation/widgets/services_management_widget.h"
#include "features/portfolio/presentation/widgets/social_links_management_widget.h"
#include "features/portfolio/presentation/widgets/testimonials_management_widget.h"
#include "support/pointer.h"
#include "support/portfolio_screen_fixture.h"

namespace tarnovella::testing {
namespace {

// Price, duration and features are left empty, so a test that finds one of them set knows that its
// own dialog input put it there. The id also appears in the name, as in "Service s1", which later
// messages quote.
PortfolioService service(const QString& id, qint64 order, const QString& portfolioId) {
  return PortfolioService{id,
                          portfolioId,
                          "Service " + id,
                          "About " + id,
                          std::nullopt,
                          std::nullopt,
                          {},
                          order,
                          localTime(2024, 1, 1, 9, 0, 0, 0)};
}
// The rating of 4 differs from the 5 stars of a new dialog, and the picture is set, so an edit
// that reset either would show.
PortfolioTestimonial testimonial(const QString& id, qint64 order, const QString& portfolioId) {
  return PortfolioTestimonial{id,
                              portfolioId,
                              "Client " + id,
                              std::nullopt,
                              std::nullopt,
                              "http://127.0.0.1/face-" + id + ".jpg",
                              "Lovely " + id,
                              4,
                              order,
                              localTime(2024, 1, 1, 9, 0, 0, 0)};
}
// The label is absent, which lets a test count label widgets and expect none until it gives one.
SocialLink link(const QString& id, qint64 order, const QString& portfolioId) {
  return SocialLink{id,           portfolioId, SocialPlatform::instagram,        "https://instagram.com/" + id,
                    std::nullopt, order,       localTime(2024, 1, 1, 9, 0, 0, 0)};
}

// The shared start for the section tests: seed the store, open the editor on portfolio "c" and
// reach the section's widget. "c" stands third on purpose, so a change written to the first
// position would be noticed.
class Sections : public PortfolioScreenFixture {
 protected:
  // Three portfolios, the third ("c") with three services, testimonials and links of orders 0, 1, 2, open
  // in the editor on `section`.
  void openThirdOn(const QString& section) {
    // The reference below points into this vector, so nothing may be added to the vector before
    // the lists are filled in.
    std::vector<PortfolioEntity> three = threePortfolios();
    PortfolioEntity& c = three[2];
    c.services = {service("s0", 0, "c"), service("s1", 1, "c"), service("s2", 2, "c")};
    c.testimonials = {testimonial("t0", 0, "c"), testimonial("t1", 1, "c"), testimonial("t2", 2, "c")};
    c.socialLinks = {link("l0", 0, "c"), link("l1", 1, "c"), link("l2", 2, "c")};
    loadStored(three);
    // A fatal assertion returns from this helper alone; the calling test still goes on to its next
    // line.
    ASSERT_NE(openEditor(*cached("c")), nullptr);
    editor()->selectSection(section);
    ui();
  }
  // Asks the editor for its current widget and gives nullptr if that is of another section type.
  // Tests call it again after a stored change instead of relying on a widget they fetched before.
  template <class S>
  S* section() const {
    return qobject_cast<S*>(editor()->sectionWidget());
  }
  // Lets the wall clock move on, so that items made one after another get ids of their own.
  void tick() { wall.advance(std::chrono::milliseconds(5)); }
  // Answers the confirmation that a delete has opened. The object name is checked first, so that
  // the click cannot land in some other dialog that happens to be open.
  void confirmOpenDelete() {
    auto* confirm = openDialog<QDialog>();
    ASSERT_NE(confirm, nullptr);
    ASSERT_EQ(confirm->objectName(), "confirmDeleteDialog");
    // windowTitle() returns a copy, so replacing the spaces alters the name of the picture and not
    // the dialog's title.
    shot("confirm_" + confirm->windowTitle().replace(QLatin1Char(' '), QLatin1Char('_')), confirm);
    button(confirm, "Delete")->click();
    ui();
  }
};

TEST_F(Sections, ServiceFeaturesSplitAtCommas) {
  // The text is split at each comma and every part trimmed, so " x ,y " gives "x" and "y". Empty
  // parts between or after commas are kept, but a wholly blank text gives no features instead of
  // one empty one.
  const std::vector<std::pair<QString, QStringList>> cases = {
      {"a, b", {"a", "b"}}, {"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}}, {"", {}}, {" ", {}}, {" x ,y ", {"x", "y"}},
  };
  for (const auto& [text, features] : cases) {
    EXPECT_EQ(ServicesManagementWidget::parseFeatures(text), features) << text.toStdString();
  }
}

TEST_F(Sections, ServicesAreAddedEditedAndDeletedInTheStore) {
  openThirdOn("Services");
  auto* services = section<ServicesManagementWidget>();
  ASSERT_NE(services, nullptr);
  // The key spells out the section, the number of items and their ids in order.
  EXPECT_EQ(editor()->sectionKey(), "services_3_s0_s1_s2");

  // Deleting the first of three, then adding one: orders 1, 2, 2.
  services->confirmDelete(0);
  confirmOpenDelete();
  EXPECT_EQ(snackText(), "Portfolio updated successfully!");
  // A new item's id is the clock's time in milliseconds, so the clock has to move before something
  // else is created.
  tick();
  services = section<ServicesManagementWidget>();
  ASSERT_EQ(services->services().size(), 2u);
  // Without an index the dialog adds an item; with one it edits the item at that position, as
  // further down.
  ServiceDialog* dialog = services->openDialog();
  // The blanks around the texts are deliberate: the stored values below must come out trimmed, and
  // the price, which is nothing but blanks, must come out absent.
  fill(dialog->nameField(), "  Full day ");
  fill(dialog->descriptionField(), " Ten hours ");
  fill(dialog->priceField(), "   ");
  fill(dialog->durationField(), " 10 h ");
  fill(dialog->featuresField(), "Two shooters, Album, Prints, Drone, Video");
  dialog->confirmButton()->click();
  ui();
  EXPECT_EQ(openDialog<ServiceDialog>(), nullptr);
  std::vector<PortfolioService> list = cached("c")->services.items();
  ASSERT_EQ(list.size(), 3u);
  // The delete does not renumber what stays, so 1 and 2 remain. The new service gets 2, the number
  // of items that were left, and stands last in the list.
  EXPECT_EQ((std::vector<qint64>{list[0].order, list[1].order, list[2].order}), (std::vector<qint64>{1, 2, 2}));
  const PortfolioService added = list[2];
  EXPECT_EQ(added.name, "Full day");
  EXPECT_EQ(added.description, "Ten hours");
  EXPECT_EQ(added.price, std::nullopt) << "a blank price is none";
  EXPECT_EQ(added.duration, "10 h");
  EXPECT_EQ(added.portfolioId, "c");
  // The clock counts microseconds and the id is in milliseconds, hence the division. This check
  // and the next hold because the test's clock stands still between the click and here.
  EXPECT_EQ(added.id, QString::number(wall.nowMicros() / 1000));
  EXPECT_EQ(added.createdAt, DateTime::now());
  EXPECT_EQ(cached("a")->services.size(), 1u) << "the other portfolios keep theirs";

  // Five features: three chips and "+2 more".
  services = section<ServicesManagementWidget>();
  QList<QLabel*> chips = services->findChildren<QLabel*>("featureChip");
  EXPECT_EQ(chips.size(), 3);
  auto* more = services->findChild<portfolio_ui::Text*>("moreFeatures");
  ASSERT_NE(more, nullptr);
  // Three of the five features have chips, which leaves 5 - 3 = 2 for the text.
  EXPECT_EQ(more->text(), "+2 more");
  shot("services", editor());

  // An edit keeps id, order and creation time.
  tick();
  dialog = services->openDialog(2);
  EXPECT_EQ(dialog->findChild<portfolio_ui::Text*>("dialogTitle")->text(), "Edit Service");
  // The stored list is joined with a comma and a blank, the form that parseFeatures splits into
  // the same list again.
  EXPECT_EQ(dialog->featuresField()->text(), "Two shooters, Album, Prints, Drone, Video");
  shot("service_dialog", dialog);
  fill(dialog->nameField(), "Half day");
  // Clearing the field must store an empty list; a single empty feature would fail the check on it
  // below.
  fill(dialog->featuresField(), "");
  dialog->confirmButton()->click();
  ui();
  const PortfolioService edited = cached("c")->services[2];
  EXPECT_EQ(edited.name, "Half day");
  EXPECT_EQ(edited.id, added.id);
  EXPECT_EQ(edited.order, 2);
  EXPECT_EQ(edited.createdAt, added.createdAt);
  EXPECT_TRUE(edited.features.empty());
  // The store has what the holder reports.
  EXPECT_EQ(PortfolioModel::fromMap(stored("c")->data).services.size(), 3u);
}

TEST_F(Sections, ServiceDialogRulesKeepItOpen) {
  openThirdOn("Services");
  ServiceDialog* dialog = section<ServicesManagementWidget>()->openDialog();
  // Blanks do not count as a name. The description is not touched at all, and one click has to
  // report both fields together.
  fill(dialog->nameField(), "  ");
  dialog->confirmButton()->click();
  ui();
  EXPECT_EQ(dialog->nameField()->error(), "Service name is required");
  EXPECT_EQ(dialog->descriptionField()->error(), "Description is required");
  EXPECT_EQ(openDialog<ServiceDialog>(), dialog);
  // The rules are checked before anything is sent, so the repository has seen no update.
  EXPECT_EQ(repository->calls["update"], 0);
}

// The dialog has no field for the picture, the order or the creation time. Adding must leave the
// picture absent, and editing must carry such values over from the stored item.
TEST_F(Sections, TestimonialsKeepWhatTheDialogDoesNotShow) {
  openThirdOn("Testimonials");
  auto* testimonials = section<TestimonialsManagementWidget>();
  ASSERT_NE(testimonials, nullptr);
  testimonials->confirmDelete(0);
  confirmOpenDelete();
  tick();
  testimonials = section<TestimonialsManagementWidget>();
  TestimonialDialog* dialog = testimonials->openDialog();
  EXPECT_EQ(dialog->rating(), 5) << "a new testimonial starts with five stars";
  // Stars count from 1, so clicking star 2 gives a rating of 2, with star 2 filled and star 3 not.
  dialog->star(2)->click();
  EXPECT_EQ(dialog->rating(), 2);
  EXPECT_TRUE(dialog->star(2)->property("filled").toBool());
  EXPECT_FALSE(dialog->star(3)->property("filled").toBool());
  fill(dialog->clientNameField(), " Marie ");
  fill(dialog->clientTitleField(), "   ");
  fill(dialog->companyField(), " Acme ");
  fill(dialog->testimonialField(), " Wonderful ");
  shot("testimonial_dialog", dialog);
  dialog->confirmButton()->click();
  ui();
  std::vector<PortfolioTestimonial> list = cached("c")->testimonials.items();
  ASSERT_EQ(list.size(), 3u);
  // The same numbering as for services: the remaining 1 and 2 stay as they are, and the new entry
  // gets 2.
  EXPECT_EQ((std::vector<qint64>{list[0].order, list[1].order, list[2].order}), (std::vector<qint64>{1, 2, 2}));
  EXPECT_EQ(list[2].clientName, "Marie");
  EXPECT_EQ(list[2].clientTitle, std::nullopt);
  EXPECT_EQ(list[2].clientCompany, "Acme");
  EXPECT_EQ(list[2].rating, 2);
  EXPECT_EQ(list[2].clientImageUrl, std::nullopt);

  // An edit keeps id, order, creation time and the client's picture.
  const PortfolioTestimonial before = list[0];
  // After the delete, position 0 holds t1, whose sample rating of 4 must show in place of the 5
  // that a new testimonial starts with.
  dialog = section<TestimonialsManagementWidget>()->openDialog(0);
  EXPECT_EQ(dialog->rating(), 4);
  fill(dialog->testimonialField(), "Changed words");
  dialog->confirmButton()->click();
  ui();
  const PortfolioTestimonial after = cached("c")->testimonials[0];
  EXPECT_EQ(after.testimonial, "Changed words");
  // The picture compared here is set, since t1 comes from the sample, so the last check would fail
  // if the edit dropped it.
  for (auto same : {after.id == before.id, after.order == before.order, after.createdAt == before.createdAt,
                    after.clientImageUrl == before.clientImageUrl}) {
    EXPECT_TRUE(same);
  }
  shot("testimonials", editor());
}

TEST_F(Sections, TestimonialCardsShowAvatarLetterAndByline) {
  EXPECT_EQ(TestimonialsManagementWidget::avatarLetter(""), "?");
  EXPECT_EQ(TestimonialsManagementWidget::avatarLetter("marie"), "M");
  PortfolioTestimonial t = testimonial("t", 0, "c");
  // " at " joins the two parts only when both have text. An empty title counts like an absent one,
  // so "" with "Acme" gives "Acme".
  const std::vector<std::tuple<std::optional<QString>, std::optional<QString>, QString>> cases = {
      {"CEO", "Acme", "CEO at Acme"}, {"CEO", std::nullopt, "CEO"},     {std::nullopt, "Acme", "Acme"},
      {"", "Acme", "Acme"},           {std::nullopt, std::nullopt, ""},
  };
  for (const auto& [title, company, line] : cases) {
    t.clientTitle = title;
    t.clientCompany = company;
    EXPECT_EQ(TestimonialsManagementWidget::byline(t), line);
  }
}

TEST_F(Sections, SocialLinksStoreOnlyWebAddresses) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"https://host", ""},
      {"https://host/path", ""},
      {"HTTPS://Host", ""},
      {"http://studio.test/a?b=c", ""},
      {"host/path", "Please enter a valid URL"},
      {"javascript:alert(1)", "Please enter a valid URL"},
      {"JavaScript:x", "Please enter a valid URL"},
      {"data:text/html,x", "Please enter a valid URL"},
      {"ftp://host", "Please enter a valid URL"},
      {"https://", "Please enter a valid URL"},
      {"", "URL is required"},
      {"   ", "URL is required"},
  };
  for (const auto& [url, message] : cases) {
    EXPECT_EQ(SocialLinksManagementWidget::urlProblem(url), message) << url.toStdString();
  }

  openThirdOn("Social Links");
  auto* links = section<SocialLinksManagementWidget>();
  ASSERT_NE(links, nullptr);
  SocialLinkDialog* dialog = links->addSocialLink();
  EXPECT_EQ(dialog->platformBox()->currentText(), "Website");
  fill(dialog->urlField(), "javascript:alert(1)");
  dialog->confirmButton()->click();
  ui();
  EXPECT_EQ(dialog->urlField()->error(), "Please enter a valid URL");
  // The refused address stopped in the dialog and no update was sent.
  EXPECT_EQ(repository->calls["update"], 0);
  shot("social_link_dialog", dialog);
  // A refused dialog stays open, so it is closed by hand before the delete opens its confirmation,
  // which is looked up as the open dialog.
  dialog->close();
  ui();

  // Deleting the first of three, then adding one: orders 1, 2, 2; a blank label is none.
  links->deleteSocialLink(0);
  confirmOpenDelete();
  tick();
  links = section<SocialLinksManagementWidget>();
  dialog = links->addSocialLink();
  // Picks the entry by its text, so the test does not depend on the order of the platforms in the
  // box.
  dialog->platformBox()->setCurrentIndex(dialog->platformBox()->findText("YouTube"));
  fill(dialog->urlField(), "  https://youtube.com/@studio ");
  fill(dialog->labelField(), "   ");
  dialog->confirmButton()->click();
  ui();
  std::vector<SocialLink> list = cached("c")->socialLinks.items();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ((std::vector<qint64>{list[0].order, list[1].order, list[2].order}), (std::vector<qint64>{1, 2, 2}));
  EXPECT_EQ(list[2].platform, SocialPlatform::youtube);
  EXPECT_EQ(list[2].url, "https://youtube.com/@studio");
  EXPECT_EQ(list[2].label, std::nullopt);
  links = section<SocialLinksManagementWidget>();
  // None of the three links left has a label, as the new one's was blank, so no label widget may
  // exist, not even an empty one.
  EXPECT_EQ(links->findChildren<portfolio_ui::Text*>("linkLabel").size(), 0);

  // An edit keeps id, order and creation time, and takes the section's portfolio id.
  PortfolioEntity c = *cached("c");
  std::vector<SocialLink> foreign = c.socialLinks.items();
  // Plants another portfolio's id in the first link. The "c" expected after the edit can then come
  // only from the section and not from the old item.
  foreign[0].portfolioId = "elsewhere";
  send(Event::UpdatePortfolio{context(), c.copyWith({.socialLinks = SharedList<SocialLink>(foreign)}), 2});
  ui();
  links = section<SocialLinksManagementWidget>();
  // Taken from the section and not from the store, so the comparison starts from the very item the
  // dialog is about to edit.
  const SocialLink before = links->socialLinks()[0];
  dialog = links->editSocialLink(0);
  EXPECT_EQ(dialog->platformBox()->currentText(), "Instagram");
  EXPECT_EQ(dialog->urlField()->text(), before.url);
  fill(dialog->labelField(), "My Instagram");
  dialog->confirmButton()->click();
  ui();
  const SocialLink after = cached("c")->socialLinks[0];
  EXPECT_EQ(after.label, "My Instagram");
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.order, before.order);
  EXPECT_EQ(after.createdAt, before.createdAt);
  EXPECT_EQ(after.portfolioId, "c");
  shot("social_links", editor());
}

// "Add Social Link" gives its first control, the platform, the focus when it opens: the wheel turned over it there
// changes no choice, and the link is stored with the platform shown. The URL's message takes a line kept for it,
// so the label's row and the buttons stay where they were.
TEST_F(Sections, TheAddLinkDialogsPlatformTakesNoWheelAndItsRowsStayPut) {
  openThirdOn("Social Links");
  QPushButton* add = button(editor(), "Add Link");
  ASSERT_NE(add, nullptr);
  pointer::click(add);
  ui();
  auto* dialog = openDialog<SocialLinkDialog>();
  ASSERT_NE(dialog, nullptr);
  // Keyboard focus depends on the window being active, and activation comes from the window system
  // with a delay, so the focus check has to wait for it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
  QComboBox* platform = dialog->platformBox();
  ASSERT_TRUE(platform->hasFocus()) << "the dialog's own choice of focus";
  // 120 is one notch of a usual mouse wheel in Qt, and the minus sign turns it towards the user. A
  // focused combo box would normally move its choice by this.
  pointer::wheel(platform, -120);
  pointer::wheel(platform, -120);
  EXPECT_EQ(platform->currentText(), "Website");

  // Measures within the dialog, so the result does not change if the window itself is moved.
  const auto top = [&](QWidget* w) { return w->mapTo(dialog, QPoint(0, 0)).y(); };
  const int labelTop = top(dialog->labelField());
  const int confirmTop = top(dialog->confirmButton());
  pointer::click(dialog->confirmButton());
  ui();
  // The message must be showing at this point; without it the unchanged positions below would
  // prove nothing.
  EXPECT_EQ(dialog->urlField()->error(), "URL is required");
  EXPECT_EQ(top(dialog->labelField()), labelTop);
  EXPECT_EQ(top(dialog->confirmButton()), confirmTop);
  shot("social_link_dialog_error", dialog);

  pointer::click(dialog->urlField()->lineEdit());
  QTest::keyClicks(dialog->urlField()->lineEdit(), "https://studio.test");
  pointer::click(dialog->confirmButton());
  ui();
  const std::vector<SocialLink> links = cached("c")->socialLinks.items();
  // Three sample links and the new one. The refused click before has added nothing.
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links.back().platform, SocialPlatform::website);
  EXPECT_EQ(links.back().url, "https://studio.test");
}

// A section's dialog opens with the focus on its first field, so that what the user types goes there at once and
// the field shows it; the scroll area around a long form takes none itself.
TEST_F(Sections, AnItemDialogOpensWithItsFirstFieldFocused) {
  openThirdOn("Services");
  // The first field is given as a function because the dialog it belongs to does not exist until
  // the loop has opened it.
  const std::vector<std::tuple<QString, QString, std::function<QWidget*(QDialog*)>>> cases = {
      {"Services", "Add Service", [](QDialog* d) { return qobject_cast<ServiceDialog*>(d)->nameField()->input(); }},
      {"Testimonials", "Add Testimonial",
       [](QDialog* d) { return qobject_cast<TestimonialDialog*>(d)->clientNameField()->input(); }},
  };
  for (const auto& [name, add, first] : cases) {
    SCOPED_TRACE(name.toStdString());
    editor()->selectSection(name);
    ui();
    pointer::click(button(editor(), add));
    ui();
    auto* dialog = openDialog<QDialog>();
    ASSERT_NE(dialog, nullptr);
    // The focus widget is meaningful once the dialog is the active window, so the check waits for
    // that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog; }));
    EXPECT_EQ(QApplication::focusWidget(), first(dialog));
    // Closes the dialog without saving, so that the next round finds its own dialog and not this
    // one.
    dialog->reject();
    ui();
  }
}

// Each section, while no portfolio can be found, keeps its list and its dialog and says why in red.
TEST_F(Sections, WithoutAPortfolioToChangeNothingIsSentAndTheDialogStays) {
  // The three sections have differently named methods. Wrapping them lets the same steps run over
  // each, first with no portfolio created and then with an update under way.
  struct Kind {
    QString label;
    std::function<QDialog*(QWidget*)> openAdd;   // fills and confirms the add dialog, gives it
    std::function<void(QWidget*)> deleteFirst;   // confirms the delete of the first item
    std::function<std::size_t(QWidget*)> shown;  // items the section shows
    std::function<std::size_t()> storedCount;    // items of "c" in the holder's list
  };
  const std::vector<Kind> kinds = {
      {"Services",
       [](QWidget* s) -> QDialog* {
         // Confirming happens in here, so the caller gets a dialog whose first attempt has already
         // been made and checks that it is still the open one.
         ServiceDialog* d = qobject_cast<ServicesManagementWidget*>(s)->openDialog();
         fill(d->nameField(), "New");
         fill(d->descriptionField(), "New service");
         d->confirmButton()->click();
         return d;
       },
       [](QWidget* s) { qobject_cast<ServicesManagementWidget*>(s)->performDeleteService(0); },
       [](QWidget* s) { return qobject_cast<ServicesManagementWidget*>(s)->services().size(); },
       [this] { return cached("c") ? cached("c")->services.size() : 0; }},
      {"Testimonials",
       [](QWidget* s) -> QDialog* {
         TestimonialDialog* d = qobject_cast<TestimonialsManagementWidget*>(s)->openDialog();
         fill(d->clientNameField(), "New");
         fill(d->testimonialField(), "Great");
         d->confirmButton()->click();
         return d;
       },
       [](QWidget* s) { qobject_cast<TestimonialsManagementWidget*>(s)->performDeleteTestimonial(0); },
       [](QWidget* s) { return qobject_cast<TestimonialsManagementWidget*>(s)->testimonials().size(); },
       [this] { return cached("c") ? cached("c")->testimonials.size() : 0; }},
      {"Social Links",
       [](QWidget* s) -> QDialog* {
         SocialLinkDialog* d = qobject_cast<SocialLinksManagementWidget*>(s)->addSocialLink();
         fill(d->urlField(), "https://studio.test");
         d->confirmButton()->click();
         return d;
       },
       [](QWidget* s) { qobject_cast<SocialLinksManagementWidget*>(s)->confirmDeleteSocialLink(0); },
       [](QWidget* s) { return qobject_cast<SocialLinksManagementWidget*>(s)->socialLinks().size(); },
       [this] { return cached("c") ? cached("c")->socialLinks.size() : 0; }},
  };

  // Create mode: nothing to change yet.
  ASSERT_NE(openEditor(std::nullopt), nullptr);
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.label.toStdString());
    editor()->selectSection(kind.label);
    ui();
    QWidget* s = editor()->sectionWidget();
    QDialog* d = kind.openAdd(s);
    ui();
    EXPECT_EQ(openDialog<QDialog>(), d) << "the dialog stays open";
    EXPECT_EQ(snackText(), PortfolioLookup::textOf(PortfolioLookup::Miss::notCreated));
    EXPECT_EQ(snack()->background(), QColor(0xE5, 0x73, 0x73));
    EXPECT_EQ(kind.shown(s), 0u);
    // The refusal left the dialog open, so it has to be closed before the next section is selected
    // and opens its own.
    d->close();
    ui();
  }
  // None of the refused adds may have reached the repository in any form, so the total over all
  // its calls is compared and not just the updates.
  EXPECT_EQ(repository->total(), 0);

  // While an update is under way.
  openThirdOn("Basic Info");
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.label.toStdString());
    editor()->selectSection(kind.label);
    ui();
    // The counter runs on through all three rounds, so each round compares with the value it
    // started from.
    const int updates = repository->calls["update"];
    // Must come before the send: it makes the next update hang, which keeps the holder in its
    // updating state while the add and the delete are tried.
    faults().hangNext("update", 1);
    send(Event::UpdatePortfolio{context(), *cached("c"), 2}, 1);
    // Without this state the refusals below would not be about a busy holder, so the test stops
    // here if it was not reached.
    ASSERT_TRUE(bloc->state().is<State::UpdatingPortfolio>());
    dismissSnack();
    QWidget* s = editor()->sectionWidget();
    QDialog* d = kind.openAdd(s);
    ui(1);
    EXPECT_EQ(openDialog<QDialog>(), d);
    EXPECT_EQ(snackText(), PortfolioLookup::textOf(PortfolioLookup::Miss::busy));
    EXPECT_EQ(kind.shown(s), 3u);
    // The delete is expected to give the same text as the add, so the old message is cleared
    // first; otherwise it could pass for the new one.
    dismissSnack();
    kind.deleteFirst(s);
    ui(1);
    EXPECT_EQ(snackText(), PortfolioLookup::textOf(PortfolioLookup::Miss::busy));
    EXPECT_EQ(kind.shown(s), 3u) << "the list keeps what it had";
    faults().releaseHung();
    ui();
    // The held update counts as one call. Neither the refused add nor the refused delete was
    // queued to run after it.
    EXPECT_EQ(repository->calls["update"], updates + 1) << "only the held update reached the store";
    // Once it ends, one Add stores one entry.
    for (QPushButton* b : d->findChildren<QPushButton*>()) {
      // The dialog kept what was typed, so pressing its button again is enough to store the entry.
      if (b->text() == "Add") b->click();
    }
    ui();
    EXPECT_EQ(openDialog<QDialog>(), nullptr);
    // Three sample items and the new one. The rounds change different lists of "c", so each starts
    // from three again.
    EXPECT_EQ(kind.storedCount(), 4u);
    // One call for the held update and one for the Add that went through.
    EXPECT_EQ(repository->calls["update"], updates + 2);
  }
}

TEST_F(Sections, AChangeLandsOnTheEditedPortfolioAtItsOwnPosition) {
  openThirdOn("Services");
  // Copies of the two neighbours, taken before the change, to compare with afterwards.
  const PortfolioEntity a = *cached("a");
  const PortfolioEntity b = *cached("b");
  const PortfolioLookup found = PortfolioLookup::find(bloc->state(), "c");
  // Positions count from 0, so the third portfolio is found at 2.
  EXPECT_EQ(found.index, 2);
  ServiceDialog* dialog = section<ServicesManagementWidget>()->openDialog();
  fill(dialog->nameField(), "Prints");
  fill(dialog->descriptionField(), "Fine art prints");
  dialog->confirmButton()->click();
  ui();
  // Records compare their lists by identity, so this passes only if the holder kept the
  // neighbour's own lists and did not rebuild them.
  EXPECT_EQ(*cached("a"), a);
  EXPECT_EQ(*cached("b"), b);
  EXPECT_EQ(cached("c")->services.size(), 4u);
  // A document read back has lists of its own and would not equal the record, so the sizes are
  // compared instead.
  EXPECT_EQ(PortfolioModel::fromMap(stored("a")->data).services.size(), a.services.size());
}

// Another device removed the second service and the second testimonial; publishing here brings that stored
// portfolio into the holder while the sections still show the old lists. Saving an edit of the removed item
// refuses it, naming that item, keeps the dialog open and changes nothing else.
TEST_F(Sections, AnEditOfAnItemRemovedElsewhereIsRefusedNamingTheItem) {
  struct Kind {
    QString label;
    std::function<QDialog*(QWidget*)> editSecond;
    QString told;
    std::function<QStringList()> storedIds;
  };
  const std::vector<Kind> kinds = {
      {"Services",
       [](QWidget* s) -> QDialog* {
         // Position 1 is the item that was removed elsewhere; the section's old list still offers
         // it.
         ServiceDialog* d = qobject_cast<ServicesManagementWidget*>(s)->openDialog(1);
         fill(d->nameField(), "Renamed");
         d->confirmButton()->click();
         return d;
       },
       "The service \"Service s1\" is no longer in this portfolio.",
       [this] {
         QStringList ids;
         // The loop runs over a member of a temporary model. Binding the range to that member
         // keeps the whole model alive until the loop ends.
         for (const PortfolioService& item : PortfolioModel::fromMap(stored("c")->data).services) ids << item.id;
         return ids;
       }},
      {"Testimonials",
       [](QWidget* s) -> QDialog* {
         TestimonialDialog* d = qobject_cast<TestimonialsManagementWidget*>(s)->openDialog(1);
         fill(d->clientNameField(), "Renamed");
         d->confirmButton()->click();
         return d;
       },
       "The testimonial from \"Client t1\" is no longer in this portfolio.",
       [this] {
         QStringList ids;
         for (const PortfolioTestimonial& item : PortfolioModel::fromMap(stored("c")->data).testimonials)
           ids << item.id;
         return ids;
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.label.toStdString());
    // Seeds the store and opens the editor anew in each round, so the items removed in the round
    // before are back.
    openThirdOn(kind.label);
    PortfolioEntity elsewhere = *cached("c");
    // Leaves out the middle item of both lists: s0 and s2 stay, and likewise t0 and t2.
    elsewhere.services = {elsewhere.services[0], elsewhere.services[2]};
    elsewhere.testimonials = {elsewhere.testimonials[0], elsewhere.testimonials[2]};
    // Changes the store behind the holder's back, so the holder goes on with three items until it
    // publishes.
    storePortfolios({elsewhere});
    editor()->publishButton()->click();
    ui();
    ASSERT_TRUE(bloc->state().is<State::PortfolioPublished>()) << bloc->state().toString().toStdString();
    dismissSnack();
    // Counted after publishing, so that nothing done up to here is mistaken for an update sent by
    // the edit.
    const int updates = repository->calls["update"];
    // The old list has s1 at position 1, where the stored list now has s2. Going by position would
    // overwrite s2, so the item has to be recognised by its id and refused.
    QDialog* dialog = kind.editSecond(editor()->sectionWidget());
    ui();
    EXPECT_EQ(snackText(), kind.told);
    EXPECT_EQ(openDialog<QDialog>(), dialog) << "the dialog stays open with what was typed";
    EXPECT_EQ(repository->calls["update"], updates);
    // The two remaining items are still all there is in the store: the refused edit has not
    // brought the removed one back.
    EXPECT_EQ(kind.storedIds().size(), 2);
    dialog->close();
    ui();
  }
}

}  // namespace
}  // namespace tarnovella::testing
