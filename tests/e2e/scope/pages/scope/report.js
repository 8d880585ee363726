// Reports what a scope-guard test page sees to the panel server.
window.scopeReport = function (page, extra) {
  let bounce = null;
  try { bounce = sessionStorage.getItem('kelvo.scope.bounce'); } catch (e) { bounce = 'storage refused'; }
  const body = Object.assign({ page, href: location.href, history: history.length, top: window.top === window,
    guard: window.__KV_SCOPE_GUARD__ === true, bounce }, extra || {});
  return fetch('/__test/report', { method: 'POST', body: JSON.stringify(body) });
};
