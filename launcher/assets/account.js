// Tells the shell who is signed in: the account id for app windows
// (`app_account`) and the account's name (`system_account`). Each is sent when
// it differs from the last one the shell took; a failed call is sent again at
// the next change or start.

function reporter(shell, command, argName, read) {
  let sent; // undefined: nothing sent yet
  let busy = false;
  let again = false;
  const send = async (signIn) => {
    if (busy) {
      again = true;
      return;
    }
    busy = true;
    try {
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
    } finally {
      busy = false;
    }
  };
  return send;
}

export function startAccountReporter(shell, signIn) {
  if (!shell.inShell) return;
  const send = reporter(shell, 'app_account', 'user', (user) => (user ? user.id : null));
  signIn.onChange(() => signIn.isReady() && send(signIn));
  if (signIn.isReady()) send(signIn);
}

export function startAccountNameReporter(shell, signIn) {
  if (!shell.inShell) return;
  const send = reporter(shell, 'system_account', 'name', (user) =>
    user ? user.email || user.name || null : null,
  );
  signIn.onChange(() => signIn.isReady() && send(signIn));
  if (signIn.isReady()) send(signIn);
}
