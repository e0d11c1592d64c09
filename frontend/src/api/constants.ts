// What the provider client and its HTTP layer share; imports nothing, so neither imports the other.

/** Marker header: the request is to carry the stored bearer token. Never leaves the client. */
export const BearerHeader = "X-BearerNeeded";

export const TOO_MANY_REQUESTS = "Too many requests, try again later";
export const UNAUTHORIZED = "Unauthorized request, bearer token is invalid";
export const UNKNOWN_ERROR = "Unknown error has occurred";

/** Where the client reads the stored bearer token when a request starts (the account store). */
export type BearerTokenSource = () => string | null | undefined;
