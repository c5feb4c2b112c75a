/*
 * Saves the caller's own names and, when one is sent, a signature image. The names are written
 * first and the image is stored in a savepoint of its own, so a refused image still leaves the
 * names saved and comes back as a notice in a successful reply. Once the image row exists, the
 * profile is pointed at it.
 */
#include "write.hpp"

#include "zizo/api/rules/names.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/api/uuid.hpp"
#include "zizo/server/desk/audit_entry.hpp"

namespace zizo::server::desk::people {
namespace {

namespace people_reply = api::desk::people::people_reply;

constexpr std::string_view kNames =
    "update profiles set title = $2, first_name = $3, last_name = $4, surname = $5, full_name = $6 where id = $1";
// The clinic is taken from the profile row itself. A profile without a clinic inserts nothing and
// raises no error, which store_image recognises by the empty result.
constexpr std::string_view kStoreImage =
    "insert into public.zizo_signatures (organization_id, owner_id, image) "
    "select p.organization_id, p.id, $2 from public.profiles p "
    "where p.id = $1::uuid and p.organization_id is not null returning id";
constexpr std::string_view kReference = "update profiles set signature_url = $2 where id = $1";
constexpr std::string_view kSavepoint = "zizo_people_signature";
constexpr std::string_view kUploadFailed = "the upload failed";

// The image row, as service_role (the only role that may insert it), kept
// apart in its savepoint: a refusal undoes the image alone and leaves the
// names saved. Gives the new row's id, or the reason the desk is shown.
std::expected<std::string, std::string> store_image(db::Tx& tx, const Actor& actor, const std::string& data_url) {
  if (auto taken = tx.savepoint(kSavepoint); !taken) return std::unexpected(client_wording(taken.error()));
  // Starts as a failure, so a refused switch to the service role needs no branch of its own.
  std::expected<std::string, std::string> stored = std::unexpected(std::string(kUploadFailed));
  if (as_service_role(tx)) {
    auto inserted = tx.query(kStoreImage, actor.user_id, data_url);
    if (!inserted)
      stored = std::unexpected(client_wording(inserted.error()));
    else if (auto id = inserted->rows() == 0 ? std::nullopt : inserted->get(0, 0))
      stored = std::string(*id);
    else
      stored = std::unexpected(std::string("your account is not part of a clinic yet"));
  }
  // Attempted whether or not the insert worked, since the statements that follow must run as the
  // caller.
  bool back = as_caller(tx).has_value();
  // Both are needed: an image stored while the role could not be restored is rolled back as well.
  if (stored && back) {
    (void)tx.release(kSavepoint);
    return stored;
  }
  (void)tx.rollback_to(kSavepoint);
  (void)as_caller(tx);
  if (!stored) return stored;
  // The insert worked but the role did not come back. The rollback has removed the row, so its id
  // must not be handed out.
  return std::unexpected(std::string(kUploadFailed));
}

}  // namespace

std::expected<PeopleReply, ApiError> save_profile(Context& ctx, const people_command::SaveProfile& request) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  auto title = api::unicode::trim(request.title);
  auto first_name = api::unicode::trim(request.first_name);
  auto last_name = api::unicode::trim(request.last_name);
  auto surname = api::unicode::trim(request.surname);
  // Last name is the one part that may be empty.
  if (title.empty() || first_name.empty() || surname.empty())
    return std::unexpected(ApiError{ErrorCode::PeopleRefused, "Title, first name and surname are required."});
  auto full_name = api::rules::join_name_parts(title, first_name, last_name, surname);
  auto id = api::canonical_uuid(actor.user_id);
  if (!id) return std::unexpected(ApiError{ErrorCode::SignedOut, std::nullopt});

  auto saved = tx.query(kNames, db::uuid(*id), title, first_name, last_name, surname, full_name);
  if (!saved) return std::unexpected(db_refusal(ErrorCode::PeopleRefused, saved.error()));
  // The statement can succeed without matching a profile; that counts as a refusal, not a save.
  if (saved->affected() == 0) return std::unexpected(ApiError{ErrorCode::PeopleRefused, "Failed to update profile."});
  if (!request.signature) return people_reply::ProfileSaved{};

  auto not_uploaded = [](std::string_view reason) {
    return people_reply::ProfileSaved{std::nullopt, "Your details were saved, but the signature was not uploaded (" +
                                                        std::string(reason) +
                                                        "). Check the connection and try the signature again."};
  };
  auto image = decode_signature_image(request.signature->data_url);
  if (!image) return not_uploaded(image.error());
  // Rebuilt from the decoded image, so the text stored and returned is not the request's own.
  auto data_url = signature_data_url(*image);
  auto stored = store_image(tx, actor, data_url);
  if (!stored) return not_uploaded(stored.error());
  // The profile keeps a reference, "zizo-signature:" followed by the new row's id, not the image.
  // A failure here is returned as an error, unlike the image failures above.
  if (auto linked = tx.query(kReference, db::uuid(*id), "zizo-signature:" + *stored); !linked)
    return std::unexpected(db_refusal(ErrorCode::PeopleRefused, linked.error()));
  return people_reply::ProfileSaved{std::move(data_url), std::nullopt};
}

}  // namespace zizo::server::desk::people
