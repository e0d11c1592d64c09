// Credential Manager backend: one generic credential per entry, target "<user>.<service>",
// the secret as UTF-16LE without terminator.
#include "platform/credential_store/credential_store.hpp"

#include <windows.h>
#include <wincred.h>

#include <utility>
#include <vector>

namespace quolm::platform {
namespace {

// Names the client in the credential's comment; nothing reads it back.
constexpr wchar_t kComment[] = L"QuolmVPN credential store 3.2.0";

// CredReadW's buffer must go back through CredFree, not delete. That one call releases the struct
// together with the blob and strings it points to.
struct CredentialDeleter {
  void operator()(PCREDENTIALW credential) const { CredFree(credential); }
};
using CredentialPtr = std::unique_ptr<CREDENTIALW, CredentialDeleter>;

// Has to run straight after the failing call: another Win32 call in between could overwrite the
// thread's last error.
tl::unexpected<Error> last_error() {
  return tl::unexpected<Error>(credential_error_from_win32(static_cast<std::uint32_t>(GetLastError())));
}

// Copies unit by unit. On Windows wchar_t is 16 bits wide like char16_t, so surrogate pairs pass
// through unchanged.
std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

class CredentialManagerEntry final : public CredentialEntry {
 public:
  CredentialManagerEntry(std::wstring target, std::wstring user) : target_(std::move(target)), user_(std::move(user)) {}

  Result<std::string> get_password() override {
    PCREDENTIALW raw = nullptr;
    if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &raw)) return last_error();
    // Ownership is taken before the conversion, so the buffer is freed on a conversion error too.
    // The span only views the blob, so the credential has to outlive the call below.
    CredentialPtr credential(raw);
    return utf16le_blob_to_utf8(
        std::span<const std::uint8_t>(credential->CredentialBlob, credential->CredentialBlobSize));
  }

  Result<void> delete_credential() override {
    if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) return last_error();
    return {};
  }

 protected:
  Result<void> write_password(std::string_view text) override {
    auto units = utf8_to_utf16(text);
    if (!units) return tl::unexpected(units.error());
    std::vector<std::uint8_t> blob;
    blob.reserve(units->size() * 2);
    for (const char16_t unit : *units) {
      // Low byte first whatever the host's byte order: U+20AC is stored as AC 20. A character
      // beyond the BMP takes two units and so four bytes.
      blob.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      blob.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    std::wstring alias;
    // CREDENTIALW takes non-const pointers, so the constant is copied into a local. The struct
    // only borrows this string, the alias and the blob, which must live until CredWriteW returns.
    std::wstring comment(kComment);
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target_.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    // An empty secret goes in as size 0 with a null pointer, not with whatever data() yields for
    // an empty vector.
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = alias.data();
    credential.UserName = user_.data();
    // CredWriteW replaces the credential as a whole; a failed write leaves the old one.
    if (!CredWriteW(&credential, 0)) return last_error();
    return {};
  }

 private:
  std::wstring target_;
  std::wstring user_;
};

class CredentialManagerStore final : public CredentialStore {
 protected:
  Result<std::unique_ptr<CredentialEntry>> open_entry(const CredentialName& name) override {
    auto target = utf8_to_utf16(name.target());
    auto user = utf8_to_utf16(name.user);
    // Either conversion failing gives the same error before an entry is built, so an entry only
    // holds names that converted.
    if (!target || !user) return fail(CredentialCode::kInvalid, credential_texts::invalid("target", "not valid UTF-8"));
    return std::unique_ptr<CredentialEntry>(std::make_unique<CredentialManagerEntry>(wide(*target), wide(*user)));
  }
};

}  // namespace

// The Credential Manager answers synchronously; the time-out does not apply.
std::unique_ptr<CredentialStore> make_system_credential_store(CredentialStoreOptions) {
  return std::make_unique<CredentialManagerStore>();
}

}  // namespace quolm::platform
