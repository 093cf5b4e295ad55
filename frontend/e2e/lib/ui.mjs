// Small steps the end-to-end suites share: watching the page for faults, the menus, the picker.

/**
 * Collects script errors, refused loads and console errors. A project's thumbnail is missing until
 * its first one is drawn (404), and a project kept outside the asset scopes cannot show one (403):
 * the picker then shows its plain square, so those are not faults.
 */
export function watchProblems(page) {
  const problems = [];
  const expected = (url) => url.includes("/asset/") && url.endsWith("thumbnail.jpg");
  page.on("pageerror", (error) => problems.push(`pageerror: ${error.message}`));
  page.on("response", (response) => {
    if (response.status() >= 400 && !expected(decodeURIComponent(response.url()))) {
      problems.push(`${response.status()} ${response.url()}`);
    }
  });
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    const text = message.text();
    if (text.startsWith("Failed to load resource") && expected(decodeURIComponent(message.location()?.url ?? ""))) return;
    problems.push(`console: ${text}`);
  });
  return problems;
}

// The waits below guard against a hang, not a slow machine: on one busy with other work a page
// can take many seconds to attach or load, and a test must still pass there.
export async function waitForPicker(page) {
  await page.locator('.app[data-connection="attached"]').waitFor({ timeout: 60_000 });
  await page.getByRole("main", { name: "Project picker" }).waitFor({ timeout: 60_000 });
}

export async function waitForWorkspace(page, projectId) {
  await page.locator(`.workspace[data-project-id="${projectId}"][data-loaded="true"]`).waitFor({ timeout: 60_000 });
}

/** Opens a menu by its title and chooses an item. */
export async function chooseMenu(page, title, item) {
  await page.getByRole("menuitem", { name: title, exact: true }).click();
  await page.getByRole("menu", { name: title }).getByRole("menuitem", { name: item, exact: true }).click();
}

/** The labels of a menu's items and whether each is enabled; closes the menu again. */
export async function menuItems(page, title) {
  await page.getByRole("menuitem", { name: title, exact: true }).click();
  const items = await page
    .getByRole("menu", { name: title })
    .getByRole("menuitem")
    .evaluateAll((els) => els.map((el) => `${el.textContent}${el.disabled ? " (disabled)" : ""}`));
  await page.keyboard.press("Escape");
  return items;
}

/** Polls `check` until it answers something truthy. */
export async function eventually(check, { timeoutMs = 30_000, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Ends what a suite opened (its socket, its browser, its engine); when `failed`, prints the
 * engine's last error output, which tells why. */
export async function closeSuite({ socket, browser, engine }, failed) {
  socket?.close();
  await browser?.close();
  if (!engine) return;
  const stderr = engine.stderr();
  await engine.stop();
  if (failed) console.error(`reelkite standard error:\n${stderr.slice(-4000)}`);
}
