// The shell's own test page: exercises the bridge the way the real page does and, in test
// builds, reports what it saw through the test channel.
const status = document.getElementById('status');
const details = document.getElementById('details');

async function settle(promise) {
  try {
    return { ok: await promise };
  } catch (error) {
    return { error };
  }
}

async function main() {
  const bridge = window.__HALVENROD__;
  const report = { bridge: Boolean(bridge) };
  if (bridge) {
    const event = new Promise((resolve) => {
      const unlisten = bridge.listen('installation-progress', (payload) => { unlisten(); resolve(payload); });
    });
    report.bootstrap = await settle(bridge.invoke('bootstrap'));
    report.unknown = await settle(bridge.invoke('no_such_command', {}));
    report.missingArgument = await settle(bridge.invoke('launch_game', {}));
    report.launchBeforeAck = await settle(bridge.invoke('launch_game', { serverId: 'alpha' }));
    // As the real page does once "bootstrap" succeeded: a newly installed launcher confirms itself.
    if (report.bootstrap.ok) report.acknowledge = await settle(bridge.invoke('acknowledge_launcher_update'));
    const test = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.halvenrodTest;
    if (test) test.postMessage('emit');
    report.event = await Promise.race([event, new Promise((resolve) => setTimeout(() => resolve(null), 5000))]);
    report.csp = await fetch('/shell-test.css').then(() => 'fetch allowed', (error) => 'fetch blocked: ' + error);
    if (test) test.postMessage(JSON.stringify(report));
  }
  const good = report.bootstrap && report.bootstrap.ok && report.event;
  status.textContent = good ? 'Оболочка работает' : 'Оболочка не ответила';
  status.className = good ? 'ok' : 'failed';
  details.textContent = JSON.stringify(report, null, 2);
}

main();
