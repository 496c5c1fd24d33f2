#pragma once
// A resource bundle: a folder of resources with one "<language>.lproj" folder per language,
// each holding strings tables ("<table>.strings"). Texts are looked up in the folder of the
// user's preferred language (UserLanguages), else in the development language's.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class StringsTable;

class Bundle {
 public:
  // The bundle of a folder; nothing when it is not a folder.
  static std::shared_ptr<const Bundle> open(const std::filesystem::path& folder,
                                            std::optional<std::string> developmentLanguage = std::nullopt);
  // The program's own resources, development language "en": the copy that `cmake --install`
  // puts under share/velmo-dassik/ of the program's install prefix, else the folder the build
  // names (VELMO_RESOURCES_DIR, by default Resources/ of the source tree). An empty bundle when
  // neither is there. Chosen once, on first use.
  static std::shared_ptr<const Bundle> resources();
  // Where an install prefix keeps the app's resources: P/share/velmo-dassik.
  static std::filesystem::path installedResources(const std::filesystem::path& prefix);

  Bundle(std::filesystem::path folder, std::optional<std::string> developmentLanguage);
  ~Bundle();
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  const std::filesystem::path& folder() const noexcept { return folder_; }
  const std::optional<std::string>& developmentLanguage() const noexcept { return developmentLanguage_; }

  // The path of the resource "<name>.<type>" directly inside the folder, when it exists. A
  // name that could leave the folder ("", ".", "..", or one holding "/" or NUL) finds nothing.
  std::optional<std::filesystem::path> path(std::string_view name, std::string_view type) const;
  // The names of the language folders, sorted ("de", "en", "pt-BR").
  std::vector<std::string> localizations() const;
  // The user's choice among the localizations: for the first preferred language that any
  // folder serves, the folder of that exact tag, else of its base language, else of another
  // region of it. Empty when none matches.
  std::vector<std::string> preferredLocalizations() const;
  // The text of the key in the table of the first preferred localization, then in the
  // development language's, then in the folder's own table; `value` when none has it. A
  // language that lacks a text thus shows the development language's wording of it.
  std::string localizedString(std::string_view key, std::string_view value, std::string_view table) const;
  // The same walk; nothing when no table has the key.
  std::optional<std::string> lookUp(std::string_view key, std::string_view table) const;

 private:
  const StringsTable* loadTable(const std::filesystem::path& file) const;

  std::filesystem::path folder_;
  std::optional<std::string> developmentLanguage_;
  mutable std::mutex lock_;
  // Parsed tables by file, loaded on first use; a missing or broken file is kept as null.
  mutable std::map<std::filesystem::path, std::unique_ptr<const StringsTable>> tables_;
};

}  // namespace velmo
