(function(){try{return !!(window.__halvorinMenuBack&&window.__halvorinMenuBack())}catch(e){return false}})()
