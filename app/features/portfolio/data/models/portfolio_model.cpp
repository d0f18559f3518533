/*
 * Converts portfolio records between their C++ structs and the CloudMap form that is stored.
 * Writing goes through the toMap methods, which append one key per field using the small
 * converters at the top. Reading goes through a Reader wrapped around one map, which checks
 * presence and kind before a value reaches a struct. PortfolioModel::fromMap hands each nested map
 * its place in the document, so a throw from any depth names the full path. Nothing here catches:
 * one bad field ends the whole read, and no partly filled record is returned.
 */
#include "features/portfolio/data/models/portfolio_model.h"

#include "core/bloc/text_form.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace tarnovella {
namespace {

CloudValue text(const QString& value) { return CloudValue(value.toStdString()); }
// An absent value becomes the stored null instead of a left-out key; Reader::optional turns that
// null back into an absent value.
CloudValue text(const std::optional<QString>& value) { return value ? text(*value) : CloudValue(); }
// Dates are stored as text, not as timestamps, which is the only kind that Reader::dateOf accepts
// back.
CloudValue date(const DateTime& value) { return text(value.toIso8601String()); }
CloudValue date(const std::optional<DateTime>& value) { return value ? date(*value) : CloudValue(); }
// qint64 is long long, while int64_t is long on some platforms; the cast gives CloudValue the same
// argument type everywhere.
CloudValue whole(qint64 value) { return CloudValue(int64_t(value)); }
// Enumerations are stored by name, and requiredEnum looks the name up again. Changing a name that
// enumName returns would therefore make documents that hold the old one fail to read.
template <PortfolioEnum E>
CloudValue nameOf(E value) {
  return text(enumName(value));
}

// An empty input gives an empty list and not null, which matters because requiredList rejects
// null.
CloudList texts(const SharedList<QString>& values) {
  CloudList list;
  list.reserve(values.size());
  for (const QString& value : values) list.push_back(text(value));
  return list;
}

// Model comes first because it cannot be deduced and callers must name it, while Item follows from
// the argument. Each item is wrapped in its model only to reach toMap; list order and duplicates
// are kept.
template <typename Model, typename Item>
CloudList maps(const SharedList<Item>& items) {
  CloudList list;
  list.reserve(items.size());
  for (const Item& item : items) list.push_back(Model::fromEntity(item).toMap());
  return list;
}

// How a stored value shows in a read error: its kind, and the value where it is short.
std::string describe(const CloudValue& value) {
  if (value.isNull()) return "null";
  if (const bool* flag = value.getIf<bool>()) return *flag ? "the boolean true" : "the boolean false";
  if (const auto number = value.asInteger()) return "the whole number " + std::to_string(*number);
  if (const double* number = value.getIf<double>()) {
    return "the floating-point number " + text_detail::doubleText(*number).toStdString();
  }
  if (const std::string* s = value.asString()) {
    // The length is measured on the QString, so it counts UTF-16 units and not UTF-8 bytes. A text
    // of 60 units is shown whole; one of 61 is cut to 60 and gets "...".
    const QString shown = QString::fromStdString(*s);
    return "the text \"" + (shown.size() > 60 ? shown.left(60) + QStringLiteral("...") : shown).toStdString() + "\"";
  }
  // Tested before the map and extension kinds, so a value that CloudTimestamp accepts is called a
  // timestamp whichever of those kinds carries it.
  if (CloudTimestamp::fromValue(value)) return "a timestamp";
  if (value.is<CloudMap>()) return "a map";
  if (value.is<engine::ExtensionValue>()) return "a value of an unknown kind";
  if (value.is<std::vector<uint8_t>>()) return "bytes";
  // Whatever matched nothing above lands here, so a kind added to CloudValue needs its own test
  // before this line.
  return "an array";
}

// Reads the keys of one stored map; `where` names the map in the document for the errors ("theme",
// "galleries[2]"), empty for the document itself.
class Reader {
 public:
  // The map is held by reference, so it must outlive the Reader. The read functions below keep
  // their Reader as a local, within the life of their map argument.
  Reader(const CloudMap& map, std::string where) : map_(map), where_(std::move(where)) {}

  QString requiredText(const char* key) const { return textOf(key, required(key)); }
  // Optional covers absence only: a missing or null key gives nullopt, but a present value of
  // another kind still throws.
  std::optional<QString> optionalText(const char* key) const {
    const CloudValue* value = optional(key);
    return value ? std::optional<QString>(textOf(key, *value)) : std::nullopt;
  }
  // Only the kind is checked, not the range, so a negative order or rating is returned as stored.
  qint64 requiredWhole(const char* key) const {
    const CloudValue& value = required(key);
    const auto number = value.asInteger();
    if (!number) wrongKind(key, "a whole number", value);
    return *number;
  }
  std::optional<double> optionalDouble(const char* key) const {
    const CloudValue* value = optional(key);
    if (!value) return std::nullopt;
    // getIf matches the stored kind and converts nothing: 14.0 passes, while the integer 14 throws
    // with "must be a floating-point number, not the whole number 14".
    const double* number = value->getIf<double>();
    if (!number) wrongKind(key, "a floating-point number", *value);
    return *number;
  }
  bool requiredFlag(const char* key) const {
    const CloudValue& value = required(key);
    const bool* flag = value.getIf<bool>();
    if (!flag) wrongKind(key, "a boolean", value);
    return *flag;
  }
  // The result refers into the wrapped map and is not a copy, so it is usable only while that map
  // lives unchanged.
  const CloudMap& requiredMap(const char* key) const {
    const CloudValue& value = required(key);
    const CloudMap* map = value.getIf<CloudMap>();
    if (!map) wrongKind(key, "a map", value);
    return *map;
  }
  // An empty list is valid, but a missing or null one throws instead of being read as empty.
  const CloudList& requiredList(const char* key) const {
    const CloudValue& value = required(key);
    const CloudList* list = value.getIf<CloudList>();
    if (!list) wrongKind(key, "an array", value);
    return *list;
  }
  DateTime requiredDate(const char* key) const { return dateOf(key, required(key)); }
  std::optional<DateTime> optionalDate(const char* key) const {
    const CloudValue* value = optional(key);
    return value ? std::optional<DateTime>(dateOf(key, *value)) : std::nullopt;
  }
  // Two different errors can arise: a value that is not text fails on its kind, and a text that
  // matches no enumeration value fails on its name. A status of "foo" ends in: names no ... value:
  // the text "foo".
  template <PortfolioEnum E>
  E requiredEnum(const char* key) const {
    const CloudValue& value = required(key);
    const std::string* s = value.asString();
    if (!s) wrongKind(key, "text", value);
    const auto found = enumByName<E>(*s);
    if (!found) {
      const std::string_view type = PortfolioEnumInfo<E>::typeName;
      fail(key, "names no " + std::string(type) + " value: " + describe(value));
    }
    return *found;
  }

  // One element of another kind rejects the whole list. The error counts from zero, so a bad
  // second tag is reported as "tags[1]".
  SharedList<QString> requiredTexts(const char* key) const {
    const CloudList& list = requiredList(key);
    std::vector<QString> values;
    values.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string* s = list[i].asString();
      if (!s) failAt(key, i, "must be text, not " + describe(list[i]));
      values.push_back(QString::fromStdString(*s));
    }
    return values;
  }
  // Model is one of the Form structs below, whose fromMap also takes a path; the public models'
  // fromMap takes the map alone. Item must be named by the caller because it appears only in the
  // return type.
  template <typename Model, typename Item>
  SharedList<Item> requiredItems(const char* key) const {
    const CloudList& list = requiredList(key);
    std::vector<Item> items;
    items.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const CloudMap* map = list[i].getIf<CloudMap>();
      if (!map) failAt(key, i, "must be a map, not " + describe(list[i]));
      // The item receives its own path, so a missing id in the third gallery is reported as
      // "galleries[2].id".
      items.push_back(Model::fromMap(*map, path(key) + "[" + std::to_string(i) + "]"));
    }
    return items;
  }

  // With an empty where_ the key stands alone, as in "theme"; inside the theme the key "layout"
  // becomes "theme.layout".
  std::string path(const char* key) const { return where_.empty() ? std::string(key) : where_ + "." + key; }

 private:
  // Callers can use the result without a null test, since a missing key and a stored null both
  // throw, each with its own message. CloudMap keys are CloudValues themselves, hence the wrapping
  // for the lookup.
  const CloudValue& required(const char* key) const {
    const CloudValue* value = map_.lookup(CloudValue(key));
    if (!value) fail(key, "is missing");
    if (value->isNull()) fail(key, "is null");
    return *value;
  }
  // Folds a missing key and a stored null into nullptr, so both read as absent. After a read and a
  // toMap, a key that was missing is therefore written as null.
  const CloudValue* optional(const char* key) const {
    const CloudValue* value = map_.lookup(CloudValue(key));
    return value && !value->isNull() ? value : nullptr;
  }
  QString textOf(const char* key, const CloudValue& value) const {
    const std::string* s = value.asString();
    if (!s) wrongKind(key, "text", value);
    return QString::fromStdString(*s);
  }
  DateTime dateOf(const char* key, const CloudValue& value) const {
    // The kind is checked before the date is parsed, so a stored timestamp fails with "must be
    // text, not a timestamp" and only a text that does not parse fails with "is not a date".
    const QString stored = textOf(key, value);
    const auto parsed = DateTime::parseIso(stored);
    if (!parsed) fail(key, "is not a date: " + describe(value));
    return *parsed;
  }

  // This and the two functions below must keep throwing: callers dereference the pointer or
  // optional they just tested right after the call, with no second check.
  [[noreturn]] void wrongKind(const char* key, const char* expected, const CloudValue& value) const {
    fail(key, std::string("must be ") + expected + ", not " + describe(value));
  }
  [[noreturn]] void fail(const char* key, const std::string& what) const {
    throw std::invalid_argument("The field \"" + path(key) + "\" " + what);
  }
  [[noreturn]] void failAt(const char* key, std::size_t index, const std::string& what) const {
    throw std::invalid_argument("The field \"" + path(key) + "[" + std::to_string(index) + "]\" " + what);
  }

  const CloudMap& map_;
  std::string where_;
};

// The nested forms read through these, so that an error names the value's place in the whole document.

ContactInfoModel readContactInfo(const CloudMap& map, const std::string& where) {
  const Reader r(map, where);
  ContactInfoModel m;
  // Every contact field is optional, so an empty map gives a record with nothing set.
  m.email = r.optionalText("email");
  m.phone = r.optionalText("phone");
  m.website = r.optionalText("website");
  m.address = r.optionalText("address");
  m.city = r.optionalText("city");
  m.state = r.optionalText("state");
  m.country = r.optionalText("country");
  m.postalCode = r.optionalText("postalCode");
  return m;
}

PortfolioThemeModel readTheme(const CloudMap& map, const std::string& where) {
  const Reader r(map, where);
  PortfolioThemeModel m;
  // Fields are read in this order and the first bad one throws, so a document with several errors
  // names only the earliest.
  m.id = r.requiredText("id");
  m.portfolioId = r.requiredText("portfolioId");
  m.layout = r.requiredEnum<PortfolioLayout>("layout");
  m.colorScheme = r.requiredEnum<PortfolioColorScheme>("colorScheme");
  m.customPrimaryColor = r.optionalText("customPrimaryColor");
  m.customSecondaryColor = r.optionalText("customSecondaryColor");
  m.fontFamily = r.optionalText("fontFamily");
  m.fontSize = r.optionalDouble("fontSize");
  m.showLogo = r.requiredFlag("showLogo");
  m.showContactInfo = r.requiredFlag("showContactInfo");
  m.showSocialLinks = r.requiredFlag("showSocialLinks");
  m.createdAt = r.requiredDate("createdAt");
  m.updatedAt = r.requiredDate("updatedAt");
  return m;
}

// Item forms with the place of the item in the document, for Reader::requiredItems.
struct GalleryForm {
  // Fills the plain entity and not the model, so that requiredItems can collect it directly into
  // the entity's list. The public model wraps the same result.
  static PortfolioGalleryItem fromMap(const CloudMap& map, const std::string& where) {
    const Reader r(map, where);
    PortfolioGalleryItem m;
    m.id = r.requiredText("id");
    m.portfolioId = r.requiredText("portfolioId");
    m.imageUrl = r.requiredText("imageUrl");
    m.title = r.optionalText("title");
    m.description = r.optionalText("description");
    m.category = r.optionalText("category");
    // Carried as plain data: the list is not sorted by it, and the index in an error path is the
    // position in the list, not this number.
    m.order = r.requiredWhole("order");
    m.createdAt = r.requiredDate("createdAt");
    return m;
  }
};
struct ProjectForm {
  static PortfolioProject fromMap(const CloudMap& map, const std::string& where) {
    const Reader r(map, where);
    PortfolioProject m;
    m.id = r.requiredText("id");
    m.portfolioId = r.requiredText("portfolioId");
    m.name = r.requiredText("name");
    m.description = r.requiredText("description");
    m.imageUrl = r.optionalText("imageUrl");
    // Optional, unlike portfolioId above: a project may be stored without it.
    m.projectId = r.optionalText("projectId");
    m.clientName = r.optionalText("clientName");
    // May be missing or null, but a text that is present and does not parse still throws.
    m.projectDate = r.optionalDate("projectDate");
    m.tags = r.requiredTexts("tags");
    m.order = r.requiredWhole("order");
    m.createdAt = r.requiredDate("createdAt");
    return m;
  }
};
struct ServiceForm {
  static PortfolioService fromMap(const CloudMap& map, const std::string& where) {
    const Reader r(map, where);
    PortfolioService m;
    m.id = r.requiredText("id");
    m.portfolioId = r.requiredText("portfolioId");
    m.name = r.requiredText("name");
    m.description = r.requiredText("description");
    // Price is text, so a stored number 50 is rejected with "must be text, not the whole number
    // 50".
    m.price = r.optionalText("price");
    m.duration = r.optionalText("duration");
    m.features = r.requiredTexts("features");
    m.order = r.requiredWhole("order");
    m.createdAt = r.requiredDate("createdAt");
    return m;
  }
};
struct TestimonialForm {
  static PortfolioTestimonial fromMap(const CloudMap& map, const std::string& where) {
    const Reader r(map, where);
    PortfolioTestimonial m;
    m.id = r.requiredText("id");
    m.portfolioId = r.requiredText("portfolioId");
    m.clientName = r.requiredText("clientName");
    m.clientTitle = r.optionalText("clientTitle");
    m.clientCompany = r.optionalText("clientCompany");
    m.clientImageUrl = r.optionalText("clientImageUrl");
    m.testimonial = r.requiredText("testimonial");
    // Must be stored as a whole number; a rating of 4.5 makes the read throw.
    m.rating = r.requiredWhole("rating");
    m.order = r.requiredWhole("order");
    m.createdAt = r.requiredDate("createdAt");
    return m;
  }
};
struct SocialLinkForm {
  static SocialLink fromMap(const CloudMap& map, const std::string& where) {
    const Reader r(map, where);
    SocialLink m;
    m.id = r.requiredText("id");
    m.portfolioId = r.requiredText("portfolioId");
    // A platform name that the enumeration does not know throws, and inside a portfolio that fails
    // the whole document, not just this link.
    m.platform = r.requiredEnum<SocialPlatform>("platform");
    m.url = r.requiredText("url");
    m.label = r.optionalText("label");
    m.order = r.requiredWhole("order");
    m.createdAt = r.requiredDate("createdAt");
    return m;
  }
};

}  // namespace

// With the empty path the map counts as the document itself, so errors name "email" and not
// "contactInfo.email".
ContactInfoModel ContactInfoModel::fromMap(const CloudMap& map) { return readContactInfo(map, {}); }

CloudMap ContactInfoModel::toMap() const {
  CloudMap map;
  // The number reserved matches the appends below, eight here, and the other nested forms follow
  // the same pattern. A new field needs its append, a higher count and a matching read in the
  // reader above.
  map.reserve(8);
  map.append("email", text(email));
  map.append("phone", text(phone));
  map.append("website", text(website));
  map.append("address", text(address));
  map.append("city", text(city));
  map.append("state", text(state));
  map.append("country", text(country));
  map.append("postalCode", text(postalCode));
  return map;
}

PortfolioGalleryItemModel PortfolioGalleryItemModel::fromMap(const CloudMap& map) {
  // Aggregate initialisation places the item in the model's base part. It works because the model
  // declares no constructors, so adding one could break this line.
  return PortfolioGalleryItemModel{GalleryForm::fromMap(map, {})};
}

CloudMap PortfolioGalleryItemModel::toMap() const {
  CloudMap map;
  map.reserve(8);
  map.append("id", text(id));
  map.append("portfolioId", text(portfolioId));
  map.append("imageUrl", text(imageUrl));
  map.append("title", text(title));
  map.append("description", text(description));
  map.append("category", text(category));
  map.append("order", whole(order));
  map.append("createdAt", date(createdAt));
  return map;
}

PortfolioProjectModel PortfolioProjectModel::fromMap(const CloudMap& map) {
  return PortfolioProjectModel{ProjectForm::fromMap(map, {})};
}

CloudMap PortfolioProjectModel::toMap() const {
  CloudMap map;
  map.reserve(11);
  map.append("id", text(id));
  map.append("portfolioId", text(portfolioId));
  map.append("name", text(name));
  map.append("description", text(description));
  map.append("imageUrl", text(imageUrl));
  map.append("projectId", text(projectId));
  map.append("clientName", text(clientName));
  // Picks the std::optional overload of date, so a project without a date stores null here.
  map.append("projectDate", date(projectDate));
  map.append("tags", texts(tags));
  map.append("order", whole(order));
  map.append("createdAt", date(createdAt));
  return map;
}

PortfolioServiceModel PortfolioServiceModel::fromMap(const CloudMap& map) {
  return PortfolioServiceModel{ServiceForm::fromMap(map, {})};
}

CloudMap PortfolioServiceModel::toMap() const {
  CloudMap map;
  map.reserve(9);
  map.append("id", text(id));
  map.append("portfolioId", text(portfolioId));
  map.append("name", text(name));
  map.append("description", text(description));
  map.append("price", text(price));
  map.append("duration", text(duration));
  map.append("features", texts(features));
  map.append("order", whole(order));
  map.append("createdAt", date(createdAt));
  return map;
}

PortfolioTestimonialModel PortfolioTestimonialModel::fromMap(const CloudMap& map) {
  return PortfolioTestimonialModel{TestimonialForm::fromMap(map, {})};
}

CloudMap PortfolioTestimonialModel::toMap() const {
  CloudMap map;
  map.reserve(10);
  map.append("id", text(id));
  map.append("portfolioId", text(portfolioId));
  map.append("clientName", text(clientName));
  map.append("clientTitle", text(clientTitle));
  map.append("clientCompany", text(clientCompany));
  map.append("clientImageUrl", text(clientImageUrl));
  map.append("testimonial", text(testimonial));
  // Written as an integer because requiredWhole does not accept a double on the way back.
  map.append("rating", whole(rating));
  map.append("order", whole(order));
  map.append("createdAt", date(createdAt));
  return map;
}

SocialLinkModel SocialLinkModel::fromMap(const CloudMap& map) {
  return SocialLinkModel{SocialLinkForm::fromMap(map, {})};
}

CloudMap SocialLinkModel::toMap() const {
  CloudMap map;
  map.reserve(7);
  map.append("id", text(id));
  map.append("portfolioId", text(portfolioId));
  // Stored as the enumeration's name and not its number, so reordering the enumerators leaves
  // stored links readable.
  map.append("platform", nameOf(platform));
  map.append("url", text(url));
  map.append("label", text(label));
  map.append("order", whole(order));
  map.append("createdAt", date(createdAt));
  return map;
}

PortfolioThemeModel PortfolioThemeModel::fromMap(const CloudMap& map) { return readTheme(map, {}); }

CloudMap PortfolioThemeModel::toMap() const {
  CloudMap map;
  map.reserve(13);
  map.append("id", text(id));
  map.append("portfolioId", text(portfolioId));
  map.append("layout", nameOf(layout));
  map.append("colorScheme", nameOf(colorScheme));
  map.append("customPrimaryColor", text(customPrimaryColor));
  map.append("customSecondaryColor", text(customSecondaryColor));
  map.append("fontFamily", text(fontFamily));
  // There is no converter for an optional double, so the null case is spelled out. The value keeps
  // its double kind even when it is whole, as 14.0, which optionalDouble insists on.
  map.append("fontSize", fontSize ? CloudValue(*fontSize) : CloudValue());
  map.append("showLogo", CloudValue(showLogo));
  map.append("showContactInfo", CloudValue(showContactInfo));
  map.append("showSocialLinks", CloudValue(showSocialLinks));
  map.append("createdAt", date(createdAt));
  map.append("updatedAt", date(updatedAt));
  return map;
}

// The document's own Reader has an empty path, and the nested forms get theirs from the key they
// sit under.
PortfolioModel PortfolioModel::fromMap(const CloudMap& map) {
  const Reader r(map, {});
  PortfolioModel m;
  m.id = r.requiredText("id");
  m.name = r.requiredText("name");
  m.description = r.requiredText("description");
  m.profileImageUrl = r.optionalText("profileImageUrl");
  m.logoUrl = r.optionalText("logoUrl");
  // The map itself must be present although everything inside it is optional; the second argument
  // only prefixes error paths and must match the key.
  m.contactInfo = readContactInfo(r.requiredMap("contactInfo"), "contactInfo");
  // The first template argument reads an item and the second is the type collected, which has to
  // match the field's list.
  m.galleries = r.requiredItems<GalleryForm, PortfolioGalleryItem>("galleries");
  m.projects = r.requiredItems<ProjectForm, PortfolioProject>("projects");
  m.services = r.requiredItems<ServiceForm, PortfolioService>("services");
  m.testimonials = r.requiredItems<TestimonialForm, PortfolioTestimonial>("testimonials");
  m.socialLinks = r.requiredItems<SocialLinkForm, SocialLink>("socialLinks");
  m.theme = readTheme(r.requiredMap("theme"), "theme");
  m.status = r.requiredEnum<PortfolioStatus>("status");
  m.createdAt = r.requiredDate("createdAt");
  m.updatedAt = r.requiredDate("updatedAt");
  return m;
}

CloudMap PortfolioModel::toMap() const {
  CloudMap map;
  // Fifteen keys are appended below; the sixteenth place lets one more be added without growing
  // the map.
  map.reserve(16);  // the store appends the owner
  map.append("id", text(id));
  map.append("name", text(name));
  map.append("description", text(description));
  map.append("profileImageUrl", text(profileImageUrl));
  map.append("logoUrl", text(logoUrl));
  // The entity holds the plain base type, which has no conversion of its own here, so it is
  // wrapped in its model first; the theme below is treated alike.
  map.append("contactInfo", ContactInfoModel::fromEntity(contactInfo).toMap());
  map.append("galleries", maps<PortfolioGalleryItemModel>(galleries));
  map.append("projects", maps<PortfolioProjectModel>(projects));
  map.append("services", maps<PortfolioServiceModel>(services));
  map.append("testimonials", maps<PortfolioTestimonialModel>(testimonials));
  map.append("socialLinks", maps<SocialLinkModel>(socialLinks));
  map.append("theme", PortfolioThemeModel::fromEntity(theme).toMap());
  map.append("status", nameOf(status));
  map.append("createdAt", date(createdAt));
  map.append("updatedAt", date(updatedAt));
  return map;
}

QString PortfolioModel::toJson() const {
  // The qualification is needed: inside the class, the member toJson hides the free function of
  // the same name.
  return QString::fromStdString(tarnovella::toJson(CloudValue(toMap())).dump());
}

}  // namespace tarnovella
