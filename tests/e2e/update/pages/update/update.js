// Helpers for the self-update pages: calls through the page API object,
// progress events, and reports to (and waits on) the harness's panel server.
(() => {
  const params = new URLSearchParams(location.search);
  const host = location.host;
  const api = () => window.__RT__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  window.kvUpdate = {
    params,
    sleep,
    async call(cmd, args) {
      try {
        return { ok: await api().invoke(cmd, args) };
      } catch (e) {
        return { err: typeof e === 'string' ? e : `not a string: ${String(e)}` };
      }
    },
    // Keeps every progress event, with its payload's keys in their order.
    async listen(events) {
      await api().listen('kelvo://update-progress', (e) => {
        events.push({ event: e.event, keys: Object.keys(e.payload), payload: e.payload });
      });
    },
    async report(body, marker) {
      await fetch(`https://${host}/__test/report`, {
        method: 'POST',
        body: JSON.stringify({ marker, href: location.href, ...body }),
      });
    },
    // Waits until a report containing `contains` has been posted (by the test or another page).
    async waitFor(contains) {
      const q = new URLSearchParams({ contains, timeout_ms: '20000' });
      const res = await fetch(`https://${host}/__test/wait?${q}`);
      if (!res.ok) throw new Error(`waited in vain for ${contains}`);
    },
  };
})();
