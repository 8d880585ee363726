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
    // Runs the statements of an async function body in the channel's own
    // script world (through the e2e program) and resolves with its JSON
    // result, handed back as the text of a DOM event.
    async inChannelWorld(body) {
      const done = new Promise((resolve) => document.addEventListener('e2e-world-done',
        (e) => resolve(JSON.parse(e.detail)), { once: true }));
      const script = `(async () => { let out; try { out = await (async () => { ${body} })(); }
        catch (e) { out = { worldError: String(e) }; }
        document.dispatchEvent(new CustomEvent('e2e-world-done', { detail: JSON.stringify(out === undefined ? null : out) })); })();`;
      const r = await this.call('in_channel_world', { script });
      return r.err ? r : done;
    },
    async report(body, marker = params.get('m')) {
      await fetch(`https://${reportHost}/__test/report`, {
        method: 'POST',
        body: JSON.stringify({ marker, href: location.href, ...body }),
      });
    },
  };
})();
