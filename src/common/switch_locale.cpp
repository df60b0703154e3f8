#include "common/switch_locale.hpp"

#include <cerrno>
#include <mutex>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "common/logger_generator.hpp"

namespace vx::common {

namespace json = base::json;

namespace {

std::mutex& dir_mutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path& configured_dir() {
    static std::filesystem::path dir{LANGUAGE_DIR};
    return dir;
}

std::string text_of(const json::Value& v) {
    return v.is_string() ? v.get<std::string>() : json::dumps(v);
}

bool has_key(const json::Value& content, std::string_view key) {
    return content.is_object() && content.contains(std::string(key));
}

}  // namespace

std::filesystem::path default_language_dir() {
    std::lock_guard lock(dir_mutex());
    return configured_dir();
}

void set_default_language_dir(std::filesystem::path dir) {
    std::lock_guard lock(dir_mutex());
    configured_dir() = std::move(dir);
}

ToggleLanguage::ToggleLanguage() : ToggleLanguage(default_language_dir()) {}

ToggleLanguage::ToggleLanguage(std::filesystem::path language_dir, base::logging::Logger* log)
    : language_dir_(std::move(language_dir)), log_(log ? log : &UPLIFT_PROBE_LOG()) {
    for (const auto& name : pack_names()) {
        std::string path = pack_path(name);
        language_contents_.emplace_back(path, read_json(path));
    }
}

std::vector<std::string> ToggleLanguage::pack_names() const {
    std::vector<std::string> names = base::fs::listdir(language_dir_.string());
    std::erase_if(names, [](const std::string& name) { return !name.ends_with(".json"); });
    return names;
}

std::string ToggleLanguage::pack_path(const std::string& name) const {
    return language_dir_.string() + "/" + name;
}

json::Value ToggleLanguage::read_json(const std::string& file_path) const {
    try {
        return json::load_file(file_path);
    } catch (const base::fs::OsError& e) {
        if (e.errnum() != ENOENT)
            throw;
        log_->error("%s not exist. error %s", file_path, e);
        return json::Value::object();
    }
}

std::string ToggleLanguage::get_language_by_key(std::string_view key) const {
    for (const auto& [path, content] : language_contents_)
        if (!has_key(content, key))
            log_->error("%s language cannot be switched.", key);
    return std::string(LANGUAGE_SEPARATOR) + std::string(key) + std::string(LANGUAGE_SEPARATOR);
}

std::pair<std::string, std::string> ToggleLanguage::get_value_dict(std::string_view values, const std::string& file,
                                                                   const std::string& file_path) const {
    json::Value content = json::load_file(file_path);
    std::string language_type = file.substr(0, file.find('.'));
    if (values.empty())
        return {language_type, ""};
    if (has_key(content, values))
        return {language_type, text_of(content[std::string(values)])};
    log_->warning("%s could not find in the file %s.", values, file_path);
    return {language_type, std::string(values)};
}

Translation ToggleLanguage::get_translated_entries(std::string_view values) const {
    Translation result;
    for (const auto& name : pack_names()) {
        auto [language_type, text] = get_value_dict(values, name, pack_path(name));
        result[language_type] = std::move(text);
    }
    return result;
}

void ToggleLanguage::processing_dict(const std::vector<std::string>& pieces, std::size_t index,
                                     Translation& translate_result) const {
    Translation translated = get_translated_entries(pieces[index - 1]);
    for (const auto& [language_type, text] : translated)
        translate_result[language_type] += text + pieces[index];
}

Translation ToggleLanguage::get_message(std::optional<std::string_view> key) const {
    if (!key || key->empty())
        return get_translated_entries("");
    if (key->find(LANGUAGE_SEPARATOR) == std::string_view::npos)
        return get_translated_entries(*key);
    std::vector<std::string> pieces = base::text::split(*key, LANGUAGE_SEPARATOR);
    const std::string& constants1 = pieces[0];
    Translation translate_result = get_translated_entries("");
    for (std::size_t i = 2; i < pieces.size(); i += 2)
        processing_dict(pieces, i, translate_result);
    for (auto& [language_type, text] : translate_result)
        text = constants1 + text;
    return translate_result;
}

ToggleLanguage& language() {
    static ToggleLanguage instance;
    return instance;
}

std::string plain_text(const std::string& marked) {
    if (marked.find(LANGUAGE_SEPARATOR) == std::string::npos)
        return marked;
    try {
        const Translation texts = language().get_message(marked);
        for (const auto& [language_type, text] : texts)
            if (base::text::startswith(language_type, "en"))
                return text;
        if (!texts.empty())
            return texts.begin()->second;
    } catch (const std::exception&) {
    }
    return base::text::replace(marked, std::string(LANGUAGE_SEPARATOR), "");
}

}  // namespace vx::common
