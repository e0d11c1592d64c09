// Imported right after the load mark: the modules of the start screen ("/": the signed-in layout,
// which shows welcome when signed out, and home) are fetched and parsed while the rest of the
// entry module runs, instead of only once the router renders "/" and asks for the same modules.
// A failure here is left to the router, which asks again and shows its error.
void import("./screens/authenticated").catch(() => undefined);
void import("./screens/home").catch(() => undefined);
