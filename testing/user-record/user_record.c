// The running user's record as the tests set it: getpwuid_r and getpwuid for the process's own
// uid answer the login, real name and home folder in RK_USER_RECORD_*; any other look-up goes to
// the system's.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*getpwuid_r_fn)(uid_t, struct passwd*, char*, size_t, struct passwd**);

static int systems(uid_t uid, struct passwd* pw, char* buf, size_t len, struct passwd** result) {
  getpwuid_r_fn next = (getpwuid_r_fn)dlsym(RTLD_NEXT, "getpwuid_r");
  if (!next) {
    *result = NULL;
    return ENOSYS;
  }
  return next(uid, pw, buf, len, result);
}

// Copies `text` into the caller's buffer at *at; NULL when it does not fit.
static char* kept(const char* text, char** at, size_t* left) {
  const size_t size = strlen(text) + 1;
  if (size > *left) return NULL;
  char* out = *at;
  memcpy(out, text, size);
  *at += size;
  *left -= size;
  return out;
}

int getpwuid_r(uid_t uid, struct passwd* pw, char* buf, size_t len, struct passwd** result) {
  const char* login = getenv("RK_USER_RECORD_LOGIN");
  if (!login || uid != getuid()) return systems(uid, pw, buf, len, result);
  const char* name = getenv("RK_USER_RECORD_NAME");
  const char* home = getenv("RK_USER_RECORD_HOME");
  char* at = buf;
  size_t left = len;
  memset(pw, 0, sizeof *pw);
  pw->pw_uid = uid;
  pw->pw_gid = getgid();
  pw->pw_name = kept(login, &at, &left);
  pw->pw_passwd = kept("x", &at, &left);
  pw->pw_gecos = kept(name ? name : "", &at, &left);
  pw->pw_dir = kept(home ? home : "/", &at, &left);
  pw->pw_shell = kept("/bin/sh", &at, &left);
  if (!pw->pw_name || !pw->pw_passwd || !pw->pw_gecos || !pw->pw_dir || !pw->pw_shell) {
    *result = NULL;
    return ERANGE;
  }
  *result = pw;
  return 0;
}

struct passwd* getpwuid(uid_t uid) {
  static struct passwd pw;
  static char buf[4096];
  struct passwd* result = NULL;
  errno = getpwuid_r(uid, &pw, buf, sizeof buf, &result);
  return result;
}
