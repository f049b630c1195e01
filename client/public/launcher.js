// The launcher: asks the desktop host whether the production game server is
// ready and runs a compatible version, then offers online or offline play.
// Plain script (no modules, no build step): the host serves it as it is.
'use strict';

(function () {
  /** Server versions this client plays with: "2.6." followed by anything. */
  var EXPECTED = '2.6';
  var OFFLINE_CLIENT = 'app.html?offline=1&desktop=1';

  function $(id) {
    return document.getElementById(id);
  }

  /**
   * The host bridge's invoke operation, or null outside the desktop host. The
   * host publishes `window.KorvaneDesktop` with `invoke(command)`, which
   * returns a promise of the command's result or rejects with an error text.
   */
  function bridgeInvoke() {
    var host = window.KorvaneDesktop;
    if (host && typeof host.invoke === 'function') return host.invoke.bind(host);
    return null;
  }

  function text(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  function errorText(err, fallback) {
    var message = err && typeof err === 'object' && 'message' in err ? err.message : err;
    message = text(message);
    return message !== '' ? message : fallback;
  }

  function setStatus(kind, title, detail, online) {
    $('statusDot').className = 'status-dot ' + kind;
    $('statusTitle').textContent = title;
    $('statusDetail').textContent = detail;
    $('onlineBtn').disabled = !online;
  }

  /** Compatible when the version starts with "2.6" and a full stop. */
  function compatible(version) {
    return version.indexOf(EXPECTED + '.') === 0;
  }

  function showAnswer(status) {
    status = status || {};
    if (status.online !== true) {
      var message = text(status.message);
      setStatus(
        'offline',
        'Ostrelle service unavailable',
        message !== '' ? message : 'The online service could not be reached. Offline play is still available.',
        false
      );
      return;
    }
    var version = text(status.version) || 'unknown';
    if (!compatible(version)) {
      setStatus(
        'update',
        'Server/client version mismatch',
        'Desktop v2.6 requires the v2.6 server. The server currently reports ' + version + '.',
        false
      );
      return;
    }
    var identity = text(status.identityBackend) || 'identity service';
    var schema = status.schemaVersion === null || status.schemaVersion === undefined ? '?' : text(status.schemaVersion);
    setStatus('online', 'Ostrelle service online', 'Server ' + version + ' is ready · ' + identity + ' · schema ' + schema + '.', true);
  }

  function checkFailed(err) {
    setStatus('offline', 'Connection check failed', errorText(err, 'Unable to check the online service.'), false);
  }

  /** Runs the check; a newer check started meanwhile does not stop an older one (the last answer wins). */
  function check() {
    setStatus('checking', 'Checking Ostrelle service…', 'Testing the production game server before launch.', false);
    var invoke = bridgeInvoke();
    if (!invoke) {
      checkFailed(new Error('Native desktop bridge is unavailable.'));
      return;
    }
    var answer;
    try {
      answer = Promise.resolve(invoke('desktop_status'));
    } catch (err) {
      checkFailed(err);
      return;
    }
    answer.then(function (status) {
      try {
        showAnswer(status);
      } catch (err) {
        checkFailed(err);
      }
    }, checkFailed);
  }

  function openOnline() {
    var button = $('onlineBtn');
    var line = $('nativeStatus');
    button.disabled = true;
    line.textContent = 'Opening the online control centre…';
    var failed = function (err) {
      line.textContent = errorText(err, 'Could not open online mode.');
      button.disabled = false;
    };
    var invoke = bridgeInvoke();
    if (!invoke) {
      failed(new Error('Native desktop bridge is unavailable.'));
      return;
    }
    try {
      // On success the host takes the window to the online client.
      Promise.resolve(invoke('open_online')).then(function () {}, failed);
    } catch (err) {
      failed(err);
    }
  }

  $('offlineBtn').addEventListener('click', function () {
    window.location.href = OFFLINE_CLIENT;
  });
  $('onlineBtn').addEventListener('click', openOnline);
  $('retryBtn').addEventListener('click', check);
  check();
})();
