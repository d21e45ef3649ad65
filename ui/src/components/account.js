// @ts-check
// The account line under the user's name in the sidebar.

const known = (n) => n !== null && n !== undefined;

/** "Premium", "{remaining} of {limit} downloads left", or "Skyloft account". */
export function account_label(user) {
  if (user?.premium) return "Premium";
  const quota = user?.downloadQuota;
  if (quota && known(quota.remaining) && known(quota.limit)) {
    return `${quota.remaining} of ${quota.limit} downloads left`;
  }
  return "Skyloft account";
}

/** The first character of a name in capitals (avatars without an image). */
export function initial_of(name) {
  const first = Array.from(String(name ?? "").trim())[0];
  return first ? first.toUpperCase() : "?";
}
