// The page's one status region: it is in the page from the first draw, empty,
// and takes the text of each message as it appears (a notice, a sign-in note,
// a deletion result, the offline line…), so a screen reader reads it once.
// A region that already holds its text when it is made is often not read,
// so nothing is said before the page is ready to speak.

export function createStatus() {
  let ready = false;
  let present = []; // the messages on screen at the last draw
  let said = []; // the messages the region holds
  return {
    // From now on, new messages are said.
    ready() {
      ready = true;
    },
    // The region's text for the messages now on screen.
    next(messages) {
      if (!ready) return '';
      const fresh = messages.filter((m) => !present.includes(m));
      present = [...messages];
      if (fresh.length) said = fresh;
      else said = said.filter((m) => messages.includes(m));
      return said.join(' ');
    },
  };
}
