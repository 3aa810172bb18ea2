(function(){var d=document.getElementById('__halvorin-signing-in');if(d)d.remove()})()
