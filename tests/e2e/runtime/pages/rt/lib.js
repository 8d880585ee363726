// Helpers for the runtime end-to-end pages: calls through the page API object
// and reports to the harness's panel server.
(() => {
  const params = new URLSearchParams(location.search);
  const reportHost = params.get('report') || 'app.kelvo.com';
  const api = () => window.__RT__ || window.__RT_INTERNALS__;
  window.rt = {
    params,
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    async call(cmd, args) {
      try {
        return { ok: await api().invoke(cmd, args) };
      } catch (e) {
        return { err: typeof e === 'string' ? e : `not a string: ${String(e)}` };
      }
    },
    async report(body, marker = params.get('m')) {
      await fetch(`https://${reportHost}/__test/report`, {
        method: 'POST',
        body: JSON.stringify({ marker, href: location.href, ...body }),
      });
    },
  };
})();
