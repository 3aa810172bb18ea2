// The service's paths and the shapes of its answers. Every reader returns
// null for an answer it cannot use.

export const paths = {
  catalog: '/v1/catalog',
  pins: '/v1/me/shell-pins',
  recommendations: '/v1/me/recommendations',
  myApps: '/v1/me/apps',
  schedules: '/v1/me/shell-schedules',
  pushSubscription: '/v1/push/subscription',
  storePurchases: '/v1/store-purchases',
  authorize: '/api/auth/oauth2/authorize',
  token: '/api/auth/oauth2/token',
  shellAuthorize: '/api/shell/authorize',
  toolSession: '/api/shell/tool-session',
  deleteAccount: '/api/shell/delete-account',
  beacon: '/i/v0/e/',
};

// The catalogue query: the shell's version, platform and store.
export function catalogQuery(info) {
  const query = new URLSearchParams({ shell: info.version, platform: info.platform, store: info.store });
  if (info.tablet) query.set('device', 'tablet');
  return query;
}

const isText = (v) => typeof v === 'string';
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// {access_token, token_type "DPoP", expires_in, refresh_token, user {id, email, name}}
export function readToken(body) {
  if (!isObject(body) || !isText(body.access_token) || !body.access_token) return null;
  if (body.token_type !== 'DPoP') return null;
  const user = body.user;
  if (!isObject(user) || !isText(user.id) || !user.id) return null;
  return {
    accessToken: body.access_token,
    refreshToken: isText(body.refresh_token) ? body.refresh_token : null,
    expiresIn: Number.isFinite(body.expires_in) ? body.expires_in : 3600,
    user: {
      id: user.id,
      email: isText(user.email) ? user.email : null,
      name: isText(user.name) ? user.name : null,
    },
  };
}

const textList = (v) => (Array.isArray(v) ? v.filter(isText) : null);

export function readPins(body) {
  return isObject(body) ? textList(body.pins) : null;
}

export function readRecommendations(body) {
  return isObject(body) ? textList(body.slugs) : null;
}

// {apps: [{slug, name, category, themeColor, live, shell: {device, presentation} | null}]}
export function readMyApps(body) {
  if (!isObject(body) || !Array.isArray(body.apps)) return null;
  return body.apps.filter((a) => isObject(a) && isText(a.slug) && isText(a.name));
}

// {apps: [AppSchedules]}
export function readSchedules(body) {
  if (!isObject(body) || !Array.isArray(body.apps)) return null;
  return body.apps.filter((a) => isObject(a) && isText(a.app) && Array.isArray(a.schedules));
}

export function readAuthorizeCode(body) {
  return isObject(body) && isText(body.code) && body.code ? body.code : null;
}

const PLANS = ['none', 'halvorin', 'play', 'appstore'];
export function readDeletionPlan(body) {
  return isObject(body) && PLANS.includes(body.plan) ? body.plan : null;
}

const RESULTS = ['deleted', 'pending', 'incomplete', 'signed-out', 'failed'];
export function readDeletionResult(body) {
  return isObject(body) && RESULTS.includes(body.result) ? body.result : null;
}
