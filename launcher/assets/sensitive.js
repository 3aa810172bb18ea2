// Apps whose usage is never sent to the analytics service: their records are
// acknowledged without being sent. Reviewed list; placeholders until the
// product names the catalogue's own slugs.

export const sensitiveSlugs = Object.freeze([
  'period',
  'pregnancy',
  'fertility',
  'contraception',
  'mood',
  'therapy',
  'meditation',
  'medication',
  'symptoms',
  'diabetes',
  'blood-pressure',
  'weight',
  'sobriety',
  'smoking',
  'grief',
  'prayer',
  'dating',
  'debt',
  'budget',
  'diary',
]);

const set = new Set(sensitiveSlugs);

export function isSensitive(slug) {
  return set.has(slug);
}
