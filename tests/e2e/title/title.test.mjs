// The main window's title follows the user's language, read from the real
// window: the locale is the first non-blank of LC_ALL, LC_MESSAGES and LANG;
// beside a locale other than C/POSIX, the first entry of LANGUAGE decides.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { control, inHarness, sleep, waitFor, windowName } from '../../harness/lib.mjs';
import { PANEL_HOST, useShells, mainWindow } from '../shell/shell-lib.mjs';

const shell = useShells();
const EN = 'Sonavera — Sound Studio';
const FA = 'سوناورا';
const NO_LOCALE = { LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined, LANG: undefined };

const cases = [
  [{ LANG: 'fa_IR.UTF-8' }, FA],
  [{ LANG: 'en_US.UTF-8' }, EN],
  [{ LANGUAGE: 'fa' }, EN],  // LANGUAGE counts only beside a locale
  [{ LANG: 'C.UTF-8', LANGUAGE: 'fa' }, EN],
  [{ LANG: 'POSIX', LANGUAGE: 'fa' }, EN],
  [{ LANG: 'posix', LANGUAGE: 'fa' }, FA],  // the C/POSIX rule is case-sensitive
  [{ LC_ALL: ' \t', LANG: 'fa_IR.UTF-8' }, FA],
  [{ LC_ALL: 'en_US.UTF-8', LANG: 'fa_IR.UTF-8' }, EN],
  [{ LC_MESSAGES: 'fa_IR', LANG: 'en_US' }, FA],
  [{ LANG: 'en_US.UTF-8', LANGUAGE: 'fa:en' }, FA],
  [{ LANG: 'en_US.UTF-8', LANGUAGE: 'en:fa' }, EN],
  [{ LANG: 'en_US.UTF-8', LANGUAGE: ' : fa : en' }, FA],
];

const pageLoads = async () => (await control.requests()).filter((q) => q.path === '/t/title');

describe('main window title', { skip: !inHarness && 'needs tests/harness/netns-run.sh' }, () => {
  before(async () => {
    await control.reset();
    await control.addPage('/t/title', '<!doctype html><html><body>title</body></html>');
  });

  for (const [vars, want] of cases) {
    test(`${JSON.stringify(vars)} gives ${want === FA ? 'the Persian' : 'the English'} title`, async () => {
      const loadsBefore = (await pageLoads()).length;
      const s = shell([`https://${PANEL_HOST}/t/title`], { extra: { ...NO_LOCALE, ...vars } });
      const id = await mainWindow(s);
      // The title is the window's own, kept once the page has loaded.
      await waitFor(async () => (await pageLoads()).length > loadsBefore, { message: 'the page load' });
      await sleep(300);
      assert.equal(await windowName(id), want);
    });
  }
});
