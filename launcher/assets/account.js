// Tells the shell who is signed in: the account id for app windows
// (`app_account`) and the account's name (`system_account`). Each is sent when
// it differs from the last one the shell took; a failed call is sent again at
// the next change or start.

function reporter(shell, command, argName, read) {
  let sent; // undefined: nothing sent yet
  let running = null; // the sending under way, which takes any later change too
  let again = false;
  const loop = async (signIn) => {
    do {
      again = false;
      const value = read(signIn.user());
      if (value === sent) continue;
      try {
        await shell.invoke(command, { [argName]: value });
        sent = value;
      } catch {
        // Sent again next time.
      }
    } while (again);
  };
  // Resolves when what was asked has been sent (or has failed).
  const send = (signIn) => {
    if (running) {
      again = true;
      return running;
    }
    const current = loop(signIn).finally(() => {
      if (running === current) running = null;
    });
    running = current;
    return current;
  };
  return send;
}

// Resolves once the shell has been told (or failed to be told) whose apps
// these are for the first time: an app window opened before that would be
// closed by it, as one of no known account.
export function startAccountReporter(shell, signIn) {
  if (!shell.inShell) return Promise.resolve();
  const send = reporter(shell, 'app_account', 'user', (user) => (user ? user.id : null));
  let toldFirst;
  const told = new Promise((resolve) => (toldFirst = resolve));
  const report = () => send(signIn).then(toldFirst);
  signIn.onChange(() => signIn.isReady() && report());
  if (signIn.isReady()) report();
  return told;
}

export function startAccountNameReporter(shell, signIn) {
  if (!shell.inShell) return;
  const send = reporter(shell, 'system_account', 'name', (user) =>
    user ? user.email || user.name || null : null,
  );
  signIn.onChange(() => signIn.isReady() && send(signIn));
  if (signIn.isReady()) send(signIn);
}
